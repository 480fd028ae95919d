#include "e2e/MontgomeryModulus.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__) && defined(__SIZEOF_INT128__)
#include <cpuid.h>
#define ZEROD_ROW_KERNEL 1
#endif

#include "e2e/BigInt.h"
#include "foundation/KesWipe.h"

namespace {

using Limb = CMontgomeryModulus::Limb;
using Wide = CMontgomeryModulus::Wide;
constexpr int kLimbBits = CMontgomeryModulus::kLimbBits;
constexpr int kDigitsPerLimb = CMontgomeryModulus::kDigitsPerLimb;

// Column sums of products in three words: acc (two) and acc2.
#define MULTIPLY_ACCUMULATE(x, y)                     \
  do {                                                \
    const Wide product_ = static_cast<Wide>(x) * (y); \
    acc += product_;                                  \
    acc2 += (acc < product_) ? 1 : 0;                 \
  } while (0)

// Next column: the low word is done.
#define SHIFT_ACCUMULATOR()                                            \
  do {                                                                 \
    acc = (acc >> kLimbBits) | (static_cast<Wide>(acc2) << kLimbBits); \
    acc2 = 0;                                                          \
  } while (0)

// a >= b over n limbs.
inline bool GreaterOrEqual(const Limb* a, const Limb* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

// a -= b over n limbs.
inline void SubtractInPlace(Limb* a, const Limb* b, int n) {
  Limb borrow = 0;
  for (int i = 0; i < n; ++i) {
    const Limb bi = b[i] + borrow;
    const Limb carryIn = (bi < borrow) ? 1 : 0;
    borrow = (a[i] < bi) ? 1 : 0;
    borrow |= carryIn;
    a[i] -= bi;
  }
}

// a = 2a mod m for a < m.
inline void DoubleMod(Limb* a, const Limb* m, int n) {
  Limb top = 0;
  for (int i = 0; i < n; ++i) {
    const Limb next = a[i] >> (kLimbBits - 1);
    a[i] = (a[i] << 1) | top;
    top = next;
  }
  if (top || GreaterOrEqual(a, m, n)) SubtractInPlace(a, m, n);
}

#if defined(ZEROD_ROW_KERNEL)
// One limb of a row at byte offset off: lo:out = a[j] * b; lo += in + OF; t[j] = lo + t[j] + CF.
// clang-format off
#define ROW_STEP(off, in, out)                \
  "mulx " off "(%[a]), %[lo], %[" out "]\n\t" \
  "adox %[" in "], %[lo]\n\t"                 \
  "adcx " off "(%[t]), %[lo]\n\t"             \
  "mov %[lo], " off "(%[t])\n\t"

// t[0..n-1] += a[0..n-1] * b for n >= 1; returns the limb carried out. MULX leaves the flags
// alone, so the low halves ride one carry chain (ADCX, CF) and the high halves the other
// (ADOX, OF); the loops step with LEA and JRCXZ (kept next to its short target), which touch
// neither. Single limbs first, then groups of eight.
inline Limb MulAddRow(Limb* t, const Limb* a, Limb b, size_t n) {
  size_t nSingles = n & 7;
  size_t nGroups = n >> 3;
  Limb carry, lo, hi, zero;
  __asm__(
      "xor %k[zero], %k[zero]\n\t"
      "xor %k[carry], %k[carry]\n\t"
      "jmp 2f\n\t"
      "1:\n\t"
      ROW_STEP("0", "carry", "hi")
      "mov %[hi], %[carry]\n\t"
      "lea 8(%[a]), %[a]\n\t"
      "lea 8(%[t]), %[t]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "2:\n\t"
      "jrcxz 3f\n\t"
      "jmp 1b\n\t"
      "3:\n\t"
      "mov %[groups], %%rcx\n\t"
      "jmp 5f\n\t"
      "4:\n\t"
      ROW_STEP("0", "carry", "hi") ROW_STEP("8", "hi", "carry")
      ROW_STEP("16", "carry", "hi") ROW_STEP("24", "hi", "carry")
      ROW_STEP("32", "carry", "hi") ROW_STEP("40", "hi", "carry")
      ROW_STEP("48", "carry", "hi") ROW_STEP("56", "hi", "carry")
      "lea 64(%[a]), %[a]\n\t"
      "lea 64(%[t]), %[t]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "5:\n\t"
      "jrcxz 6f\n\t"
      "jmp 4b\n\t"
      "6:\n\t"
      "adox %[zero], %[carry]\n\t"
      "adcx %[zero], %[carry]\n\t"
      : [a] "+r"(a), [t] "+r"(t), "+c"(nSingles), [groups] "+r"(nGroups), [carry] "=&r"(carry),
        [lo] "=&r"(lo), [hi] "=&r"(hi), [zero] "=&r"(zero)
      : "d"(b)
      : "cc", "memory");
  return carry;
}
#undef ROW_STEP
// clang-format on

bool DetectRowKernel() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned int kBmi2 = 1u << 8;
  const unsigned int kAdx = 1u << 19;
  return (ebx & kBmi2) != 0 && (ebx & kAdx) != 0;
}
#endif

void ToLimbs(const CBigInt& x, Limb* limbs, int nLimbs) {
  for (int i = 0; i < nLimbs; ++i) {
    Limb v = 0;
    for (int d = kDigitsPerLimb - 1; d >= 0; --d) {
      v = (v << 16) | (x.GetDigit(i * kDigitsPerLimb + d) & 0xFFFF);
    }
    limbs[i] = v;
  }
}

}  // namespace

bool CMontgomeryModulus::HasRowKernel() {
#if defined(ZEROD_ROW_KERNEL)
  static const bool bHas = DetectRowKernel();
  return bHas;
#else
  return false;
#endif
}

std::unique_ptr<CMontgomeryModulus> CMontgomeryModulus::Create(const CBigInt& modulus,
                                                               EKernel eKernel) {
  if ((modulus.GetDigit(0) & 1) == 0 || CBigInt::BitCount(modulus) < 2) return nullptr;
  std::unique_ptr<CMontgomeryModulus> p(new CMontgomeryModulus);
  p->m_bRows = eKernel == eFastestKernel && HasRowKernel();
  const int nBits = CBigInt::BitCount(modulus);
  const int n = (nBits + kLimbBits - 1) / kLimbBits;
  p->m_nLimbs = n;
  p->m_modulus.resize(n);
  ToLimbs(modulus, p->m_modulus.data(), n);

  // Newton's iteration doubles the correct low bits of the inverse (3 to start with).
  const Limb m0 = p->m_modulus[0];
  Limb inverse = m0;
  for (int i = 0; i < 6; ++i) inverse *= 2 - m0 * inverse;
  p->m_nInverse = static_cast<Limb>(0) - inverse;

  // R mod m from 2^(bits - 1) by doubling; then R * 2^s by s more doublings, with s the odd
  // part of R's exponent, and squarings in Montgomery form double that exponent up to R^2.
  std::vector<Limb> r(n, 0);
  r[(nBits - 1) / kLimbBits] = static_cast<Limb>(1) << ((nBits - 1) % kLimbBits);
  const int nRBits = kLimbBits * n;
  for (int i = nBits - 1; i < nRBits; ++i) DoubleMod(r.data(), p->m_modulus.data(), n);
  int nOdd = nRBits;
  int nSquarings = 0;
  while ((nOdd & 1) == 0) {
    nOdd >>= 1;
    ++nSquarings;
  }
  for (int i = 0; i < nOdd; ++i) DoubleMod(r.data(), p->m_modulus.data(), n);
  std::vector<Limb> t(2 * n + 2);
  for (int i = 0; i < nSquarings; ++i) p->Square(r.data(), r.data(), t.data());
  p->m_rSquared = r;
  return p;
}

void CMontgomeryModulus::Multiply(const Limb* a, const Limb* b, Limb* out, Limb* t) const {
  if (m_bRows)
    MultiplyRows(a, b, out, t);
  else
    MultiplyColumns(a, b, out, t);
}

void CMontgomeryModulus::Square(const Limb* a, Limb* out, Limb* t) const {
  if (m_bRows)
    SquareRows(a, out, t);
  else
    SquareColumns(a, out, t);
}

void CMontgomeryModulus::Reduce(const Limb* a, Limb* out, Limb* t) const {
  const int n = m_nLimbs;
  if (m_bRows) {
    std::copy(a, a + n, t);
    std::fill(t + n, t + 2 * n, 0);
    ReduceRows(t, out);
    return;
  }
  // a * 1 / R.
  Limb* one = t + n;
  std::fill(one, one + n, 0);
  one[0] = 1;
  MultiplyColumns(a, one, out, t);
}

#if defined(ZEROD_ROW_KERNEL)
void CMontgomeryModulus::MultiplyRows(const Limb* a, const Limb* b, Limb* out, Limb* t) const {
  const int n = m_nLimbs;
  std::fill(t, t + n, 0);
  for (int i = 0; i < n; ++i) t[i + n] = MulAddRow(t + i, a, b[i], n);
  ReduceRows(t, out);
}

// The products of two different limbs once, doubled, then the squares of the limbs.
void CMontgomeryModulus::SquareRows(const Limb* a, Limb* out, Limb* t) const {
  const int n = m_nLimbs;
  std::fill(t, t + 2 * n, 0);
  for (int i = 0; i + 1 < n; ++i) t[i + n] = MulAddRow(t + 2 * i + 1, a + i + 1, a[i], n - 1 - i);
  Limb shifted = 0;
  Wide carry = 0;
  for (int i = 0; i < n; ++i) {
    const Limb lo = t[2 * i], hi = t[2 * i + 1];
    const Wide square = static_cast<Wide>(a[i]) * a[i];
    const Wide low = static_cast<Wide>((lo << 1) | shifted) + static_cast<Limb>(square) + carry;
    const Wide high = static_cast<Wide>((hi << 1) | (lo >> (kLimbBits - 1))) +
                      static_cast<Limb>(square >> kLimbBits) + (low >> kLimbBits);
    shifted = hi >> (kLimbBits - 1);
    t[2 * i] = static_cast<Limb>(low);
    t[2 * i + 1] = static_cast<Limb>(high);
    carry = high >> kLimbBits;
  }
  ReduceRows(t, out);
}

// t (2n limbs, below m * R) divided by R mod m into out: each row adds the multiple of m that
// clears t's lowest limb left; the carry past the top limb waits for the next row.
void CMontgomeryModulus::ReduceRows(Limb* t, Limb* out) const {
  const int n = m_nLimbs;
  const Limb* m = m_modulus.data();
  Limb top = 0;
  for (int i = 0; i < n; ++i) {
    const Limb carry = MulAddRow(t + i, m, t[i] * m_nInverse, n);
    Limb sum = t[i + n] + carry;
    Limb over = sum < carry ? 1 : 0;
    sum += top;
    over += sum < top ? 1 : 0;
    t[i + n] = sum;
    top = over;
  }
  std::copy(t + n, t + 2 * n, out);
  if (top != 0 || GreaterOrEqual(out, m, n)) SubtractInPlace(out, m, n);
}
#else
void CMontgomeryModulus::MultiplyRows(const Limb*, const Limb*, Limb*, Limb*) const {}
void CMontgomeryModulus::SquareRows(const Limb*, Limb*, Limb*) const {}
void CMontgomeryModulus::ReduceRows(Limb*, Limb*) const {}
#endif

// Product and reduction column by column (finely integrated product scanning); out may be a or
// b, since a column only reads digits of a and b that later columns still need.
void CMontgomeryModulus::MultiplyColumns(const Limb* a, const Limb* b, Limb* out, Limb* q) const {
  const int n = m_nLimbs;
  const Limb* m = m_modulus.data();
  Wide acc = 0;
  Limb acc2 = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      MULTIPLY_ACCUMULATE(a[j], b[i - j]);
      MULTIPLY_ACCUMULATE(q[j], m[i - j]);
    }
    MULTIPLY_ACCUMULATE(a[i], b[0]);
    q[i] = static_cast<Limb>(acc) * m_nInverse;
    MULTIPLY_ACCUMULATE(q[i], m[0]);
    SHIFT_ACCUMULATOR();
  }
  for (int i = n; i < 2 * n; ++i) {
    for (int j = i - n + 1; j < n; ++j) {
      MULTIPLY_ACCUMULATE(a[j], b[i - j]);
      MULTIPLY_ACCUMULATE(q[j], m[i - j]);
    }
    out[i - n] = static_cast<Limb>(acc);
    SHIFT_ACCUMULATOR();
  }
  if (acc != 0 || GreaterOrEqual(out, m, n)) SubtractInPlace(out, m, n);
}

// As MultiplyColumns, with each product of two different digits taken once and doubled.
void CMontgomeryModulus::SquareColumns(const Limb* a, Limb* out, Limb* q) const {
  const int n = m_nLimbs;
  const Limb* m = m_modulus.data();
  Wide acc = 0;
  Limb acc2 = 0;
  auto addSquareColumn = [&](int i) {
    Wide half = 0;
    Limb half2 = 0;
    for (int j = i < n ? 0 : i - n + 1; j < i - j; ++j) {
      const Wide product = static_cast<Wide>(a[j]) * a[i - j];
      half += product;
      half2 += (half < product) ? 1 : 0;
    }
    for (int k = 0; k < 2; ++k) {
      acc += half;
      acc2 += ((acc < half) ? 1 : 0) + half2;
    }
    if ((i & 1) == 0) MULTIPLY_ACCUMULATE(a[i / 2], a[i / 2]);
  };
  for (int i = 0; i < n; ++i) {
    addSquareColumn(i);
    for (int j = 0; j < i; ++j) MULTIPLY_ACCUMULATE(q[j], m[i - j]);
    q[i] = static_cast<Limb>(acc) * m_nInverse;
    MULTIPLY_ACCUMULATE(q[i], m[0]);
    SHIFT_ACCUMULATOR();
  }
  for (int i = n; i < 2 * n; ++i) {
    addSquareColumn(i);
    for (int j = i - n + 1; j < n; ++j) MULTIPLY_ACCUMULATE(q[j], m[i - j]);
    out[i - n] = static_cast<Limb>(acc);
    SHIFT_ACCUMULATOR();
  }
  if (acc != 0 || GreaterOrEqual(out, m, n)) SubtractInPlace(out, m, n);
}

void CMontgomeryModulus::PowMod(const CBigInt& x, const CBigInt& e, CBigInt& out) const {
  const int n = m_nLimbs;
  const int nExponentBits = CBigInt::BitCount(e);
  // Sliding windows of up to nWindow bits over the odd powers x, x^3, x^5, ...
  const int nWindow = nExponentBits > 512 ? 5 : nExponentBits > 64 ? 4 : 1;
  const int nOddPowers = 1 << (nWindow - 1);

  // The base is a block of typed text: the buffer is wiped when freed.
  std::vector<Limb, CKesWipingAllocator<Limb>> buffer((nOddPowers + 4) * n + 2);
  Limb* q = buffer.data();  // scratch of 2n + 2 limbs
  Limb* acc = q + 2 * n + 2;
  Limb* xSquared = acc + n;
  Limb* powers = xSquared + n;

  ToLimbs(x, acc, n);
  Multiply(acc, m_rSquared.data(), powers, q);
  if (nOddPowers > 1) {
    Square(powers, xSquared, q);
    for (int i = 1; i < nOddPowers; ++i)
      Multiply(powers + (i - 1) * n, xSquared, powers + i * n, q);
  }

  auto bit = [&e](int i) { return (e.GetDigit(i / 16) >> (i % 16)) & 1; };
  if (nExponentBits == 0) {
    // x^0 = 1, in Montgomery form R mod m.
    std::fill(acc, acc + n, 0);
    acc[0] = 1;
    Multiply(acc, m_rSquared.data(), acc, q);
  }
  bool bStarted = false;
  for (int i = nExponentBits - 1; i >= 0;) {
    if (!bit(i)) {
      Square(acc, acc, q);
      --i;
      continue;
    }
    int low = i - nWindow + 1 < 0 ? 0 : i - nWindow + 1;
    while (!bit(low)) ++low;
    int value = 0;
    for (int j = i; j >= low; --j) value = (value << 1) | bit(j);
    const Limb* power = powers + (value >> 1) * n;
    if (bStarted) {
      for (int j = i; j >= low; --j) Square(acc, acc, q);
      Multiply(acc, power, acc, q);
    } else {
      std::copy(power, power + n, acc);
      bStarted = true;
    }
    i = low - 1;
  }

  Reduce(acc, acc, q);

  for (int d = 0; d < out.GetDigitCount(); ++d) {
    const int nLimb = d / kDigitsPerLimb;
    const Limb v = nLimb < n ? acc[nLimb] >> (16 * (d % kDigitsPerLimb)) : 0;
    out.SetDigit(d, static_cast<uint32_t>(v & 0xFFFF));
  }
  out.SetNegative(false);
}
