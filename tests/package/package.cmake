# The waits for the tree's turn, all of a run's together, held to 60 s,
# below each test's 120 s timeout with the install or the packing itself.
t_gtest(package_test ${CMAKE_CURRENT_LIST_DIR}/package_test.cpp PROPERTIES ENVIRONMENT T_TURN_WITHIN=60)
target_compile_definitions(package_test PRIVATE READELF="${T_READELF}" OBJDUMP="${T_OBJDUMP}" T_GROFF="${T_GROFF}"
  T_EXE="$<TARGET_FILE:t>" T_UNHARDENED_EXE="$<TARGET_FILE:t_unhardened>"
  T_WITHOUT_AS_NEEDED_EXE="$<TARGET_FILE:t_without_as_needed>"
  T_COMPILER_ID="${CMAKE_CXX_COMPILER_ID}" T_CXX="${CMAKE_CXX_COMPILER}"
  CMAKE_COMMAND="${CMAKE_COMMAND}" T_BUILD_DIR="${CMAKE_BINARY_DIR}"
  T_CPACK="${CMAKE_CPACK_COMMAND}" T_TAR="${T_TAR}" T_GZIP="${T_GZIP}" T_DPKG_DEB="${T_DPKG_DEB}"
  T_LINTIAN="${T_LINTIAN}" T_DPKG_SHLIBDEPS="${T_DPKG_SHLIBDEPS}" T_PACKAGE_NAME="${T_PACKAGE_NAME}" T_VERSION="${PROJECT_VERSION}"
  T_CHANGELOG="${PROJECT_SOURCE_DIR}/CHANGELOG.md"
  T_RPM="${T_RPM}" T_RPMBUILD="${T_RPMBUILD}"
  T_NO_PACKAGES_WHY="$<$<NOT:$<TARGET_EXISTS:t_portable>>:no package made here: cpack refuses the host-glibc t, and ${T_PORTABLE_WHY}>"
)
add_dependencies(package_test t t_unhardened t_without_as_needed)
