// Which instructions go beyond the original x86-64 instruction set
// (x87, MMX, SSE, SSE2, CMOV, CX8, FXSR, SYSCALL and the 64-bit integer set).
#pragma once

#include "disasm.h"

#include <string>

namespace ttest {

// Empty when the instruction runs on every x86-64 processor, otherwise the
// extension it needs. Decided from the encoding, with objdump's mnemonic as
// a second, independent opinion.
std::string above_baseline(const Insn &insn);

// Whether the instruction is EVEX-encoded, the encoding of AVX-512.
bool is_evex(const Insn &insn);

} // namespace ttest
