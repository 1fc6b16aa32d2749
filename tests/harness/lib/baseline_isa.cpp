/*
 * Names the extension an instruction needs beyond original x86-64, or gives an empty string when
 * no rule matches. Prefixes are skipped first, the opcode byte after them picks the rule, and the
 * two-byte 0F opcodes go through a switch of their own. The mnemonic tables are consulted only
 * once the bytes have given nothing. The EVEX test uses the same prefix decoding, and nothing is
 * kept between calls.
 */
#include "baseline_isa.h"

#include <cstddef>
#include <cstdint>

// BROKEN_READER builds the negative control's reader: no mnemonic opinion,
// no XOP or 3DNow! rule.
namespace ttest {
namespace {

bool legacy_prefix(uint8_t b) {
  switch (b) {
  case 0xF0:
  case 0xF2:
  case 0xF3:
  case 0x2E:
  case 0x36:
  case 0x3E:
  case 0x26:
  case 0x64:
  case 0x65:
  case 0x66:
  case 0x67:
    return true;
  default:
    return false;
  }
}

struct Decoded {
  bool p66 = false, pf2 = false, pf3 = false, rexw = false;
  size_t op = 0; // index of the first opcode byte
};

// F3 48 0F B8 C1 gives pf3 and rexw set and op 2, the index of 0F. For empty input, or bytes that
// are all prefixes, op equals the size, so callers compare the two before indexing.
Decoded decode_prefixes(const std::vector<uint8_t> &b) {
  Decoded d;
  while (d.op < b.size() && legacy_prefix(b[d.op])) {
    d.p66 |= b[d.op] == 0x66;
    d.pf2 |= b[d.op] == 0xF2;
    d.pf3 |= b[d.op] == 0xF3;
    ++d.op;
  }
  // REX stands directly before the opcode, hence after the loop and at most once. Only its W bit
  // is kept, to tell CMPXCHG16B from CMPXCHG8B.
  if (d.op < b.size() && (b[d.op] & 0xF0) == 0x40) {
    d.rexw = (b[d.op] & 0x08) != 0;
    ++d.op;
  }
  return d;
}

// The general-purpose instructions in VEX's 0F38 and 0F3A maps, named by
// extension: -mbmi and -mbmi2 bring them without any AVX.
std::string vex_bmi(const std::vector<uint8_t> &b, size_t at) {
  if (at + 3 >= b.size())
    return "";
  // C4 E2 78 F2 has E2 & 1F = 2, the 0F38 map, and 78 & 3 = 0, no prefix, so opcode F2 is ANDN.
  const int map = b[at + 1] & 0x1F;
  const int pp = b[at + 2] & 3; // none, 66, F3, F2
  const uint8_t opc = b[at + 3];
  const int reg = at + 4 < b.size() ? (b[at + 4] >> 3) & 7 : -1;
  if (map == 2 && pp == 0 && (opc == 0xF2 || opc == 0xF7 || (opc == 0xF3 && reg >= 1 && reg <= 3)))
    return "ANDN/BEXTR/BLSR/BLSMSK/BLSI (BMI1)";
  // pp 1 is left out for F5, which has BZHI, PEXT and PDEP under 0, 2 and 3. F7 with pp 0 is
  // BEXTR, already returned above as BMI1.
  if ((map == 2 &&
       ((opc == 0xF5 && pp != 1) || (opc == 0xF6 && pp == 3) || (opc == 0xF7 && pp != 0))) ||
      (map == 3 && opc == 0xF0 && pp == 3))
    return "BZHI/PDEP/PEXT/MULX/SHLX/SARX/SHRX/RORX (BMI2)";
  return "";
}

std::string from_encoding(const std::vector<uint8_t> &b) {
  const Decoded d = decode_prefixes(b);
  const size_t n = b.size();
  if (d.op >= n)
    return "";
  const uint8_t op = b[d.op];
  const int modrm1 = d.op + 1 < n ? b[d.op + 1] : -1;
  // In 64-bit mode these opcodes no longer mean LES, LDS and BOUND.
  if (op == 0xC4) {
    const std::string bmi = vex_bmi(b, d.op);
    return bmi.empty() ? "VEX encoding (AVX and later)" : bmi;
  }
  if (op == 0xC5)
    return "VEX encoding (AVX and later)";
  if (op == 0x62)
    return "EVEX encoding (AVX-512)";
#ifndef BROKEN_READER
  // 8F is also POP, whose reg field is 0, so the low five bits stay below 8: 8F 45 F8 gives 5. XOP
  // keeps its map number there, 8 or higher.
  if (op == 0x8F && modrm1 >= 0 && (modrm1 & 0x1F) >= 8)
    return "XOP encoding";
#endif
  if (op == 0x9E || op == 0x9F)
    return op == 0x9E ? "SAHF in 64-bit mode (LAHF_LM)" : "LAHF in 64-bit mode (LAHF_LM)";
  // FISTTP has only memory forms, so mod 3 is excluded: DB C8 has the same reg field of 1 but is
  // FCMOVNE.
  if ((op == 0xDB || op == 0xDD || op == 0xDF) && modrm1 >= 0 && (modrm1 >> 6) != 3 &&
      ((modrm1 >> 3) & 7) == 1)
    return "FISTTP (SSE3)";
  if (op != 0x0F || d.op + 1 >= n)
    return "";

  const uint8_t op2 = b[d.op + 1];
  const int modrm = d.op + 2 < n ? b[d.op + 2] : -1;
  const int mod = modrm >= 0 ? modrm >> 6 : -1;
  const int reg = modrm >= 0 ? (modrm >> 3) & 7 : -1;
  switch (op2) {
  case 0x38:
    // F0/F1 without F2 is MOVBE; with F2, CRC32.
    if (d.op + 2 < n && (b[d.op + 2] == 0xF0 || b[d.op + 2] == 0xF1) && !d.pf2)
      return "MOVBE";
    return "0F38 opcode map (SSSE3, SSE4, CRC32, ADX, AES, SHA and later)";
  case 0x3A:
    return "0F3A opcode map (SSSE3, SSE4, AES, PCLMUL and later)";
  case 0x0D:
    return "PREFETCH/PREFETCHW (3DNow!/PRFCHW)";
#ifndef BROKEN_READER
  case 0x0E:
  case 0x0F:
    return "3DNow!";
#endif
  case 0x01:
    if (d.pf2 || d.pf3)
      return "0F 01 with F2/F3 (CET, SGX or later)";
    if (mod == 3 && modrm != 0xF8) // SWAPGS is the one baseline register form
      return modrm == 0xD0 ? "XGETBV (XSAVE)"
                           : "0F 01 register form (SSE3, XSAVE, RDTSCP and later)";
    return "";
  case 0x1E:
    if (d.pf3 && modrm != 0xFA && modrm != 0xFB) // ENDBR64/ENDBR32 are hint NOPs
      return "CET shadow-stack instruction";
    return "";
  case 0x37:
    return "GETSEC (SMX)";
  case 0x78:
  case 0x79:
    return "VMREAD/VMWRITE or EXTRQ/INSERTQ (VMX, SSE4a)";
  case 0x7C:
  case 0x7D:
  case 0xD0:
    return (d.p66 || d.pf2) ? "horizontal add/sub, ADDSUB (SSE3)" : "";
  case 0xF0:
    return d.pf2 ? "LDDQU (SSE3)" : "";
  case 0x12:
  case 0x16:
    return (d.pf3 || (op2 == 0x12 && d.pf2)) ? "MOVSLDUP/MOVSHDUP/MOVDDUP (SSE3)" : "";
  case 0xB8:
    return "POPCNT";
  // Without F3 this is the baseline BSF, as BD is BSR. Processors lacking the extension ignore the
  // F3 and run those instead, without a fault, so running the code would not reveal the need.
  case 0xBC:
    return d.pf3 ? "TZCNT (BMI1)" : "";
  case 0xBD:
    return d.pf3 ? "LZCNT (ABM)" : "";
  case 0xC7:
    if (reg == 1)
      return d.rexw ? "CMPXCHG16B (CX16)" : "";
    return "0F C7 extension (XSAVEC, XSAVES, RDRAND, RDSEED, RDPID, VMX)";
  case 0xAE:
    if (d.p66 || d.pf2 || d.pf3)
      return "0F AE with a prefix (FSGSBASE, CLWB, CLFLUSHOPT, WAITPKG, CET)";
    if (mod != 3 && reg >= 4 && reg <= 6)
      return "XSAVE/XRSTOR/XSAVEOPT (XSAVE)";
    // Register forms 5 to 7 are LFENCE, MFENCE and SFENCE, which SSE and SSE2 brought.
    if (mod == 3 && reg < 5)
      return "0F AE register form beyond fences";
    return "";
  default:
    return "";
  }
}

[[maybe_unused]] std::string from_mnemonic(const std::string &m) {
  // Exact names: a prefix match would also catch baseline ANDNPS or PEXTRW.
  static const char *const kExact[] = {
      "popcnt",     "lzcnt",  "tzcnt",   "movbe",      "xgetbv",   "xsetbv",   "rdrand",
      "rdseed",     "rdtscp", "rdpid",   "cmpxchg16b", "lahf",     "sahf",     "monitor",
      "mwait",      "lddqu",  "movddup", "movshdup",   "movsldup", "addsubps", "addsubpd",
      "haddps",     "haddpd", "hsubps",  "hsubpd",     "extrq",    "insertq",  "prefetchw",
      "clflushopt", "clwb",   "adcx",    "adox",       "andn",     "mulx",     "pdep",
      "pext",       "rorx",   "sarx",    "shlx",       "shrx",     "bextr",    "blsi",
      "blsr",       "blsmsk", "bzhi",    "rdfsbase",   "rdgsbase", "wrfsbase", "wrgsbase"};
  // Families whose members differ only by an operand-size suffix.
  static const char *const kFamilies[] = {"crc32", "fisttp", "xsave", "xrstor", "vzero"};
  for (const char *k : kExact) {
    if (m == k)
      return m + " (by mnemonic)";
  }
  for (const char *k : kFamilies) {
    // rfind from position 0 can match only at the start, so xsavec64 is caught by xsave.
    if (m.rfind(k, 0) == 0)
      return m + " (by mnemonic)";
  }
  return "";
}

} // namespace

std::string above_baseline(const Insn &insn) {
  std::string why = from_encoding(insn.bytes);
#ifndef BROKEN_READER
  if (why.empty())
    why = from_mnemonic(insn.mnemonic);
#endif
  return why;
}

// False for VEX instructions, which above_baseline still reports, and for empty bytes.
bool is_evex(const Insn &insn) {
  const Decoded d = decode_prefixes(insn.bytes);
  return d.op < insn.bytes.size() && insn.bytes[d.op] == 0x62;
}

} // namespace ttest
