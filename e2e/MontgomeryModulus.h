// Montgomery arithmetic on machine words for an odd modulus: the fast way to the same powers
// that Barrett reduction gives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CBigInt;

class CMontgomeryModulus {
 public:
#if defined(__SIZEOF_INT128__)
  using Limb = uint64_t;
  using Wide = unsigned __int128;
#else
  using Limb = uint32_t;
  using Wide = uint64_t;
#endif
  static constexpr int kLimbBits = static_cast<int>(sizeof(Limb) * 8);
  static constexpr int kDigitsPerLimb = kLimbBits / 16;

  enum EKernel {
    eFastestKernel,   // the row kernel where the processor has it, else the portable one
    ePortableKernel,  // plain C++ on any target
  };

  // Null unless the modulus is odd and above 1 (its sign is ignored).
  static std::unique_ptr<CMontgomeryModulus> Create(const CBigInt& modulus,
                                                    EKernel eKernel = eFastestKernel);

  // x86-64 with MULX, ADCX and ADOX: rows of products with two carry chains.
  static bool HasRowKernel();
  bool UsesRowKernel() const { return m_bRows; }

  // x^|e| mod m for 0 <= x < 2^(kLimbBits * limbs of m); the digits of the result go into
  // out, whose other digits are cleared.
  void PowMod(const CBigInt& x, const CBigInt& e, CBigInt& out) const;

 private:
  CMontgomeryModulus() = default;

  // out = a * b / R mod m for a * b < m * R; t is scratch of 2n + 2 limbs; out may be a or b.
  void Multiply(const Limb* a, const Limb* b, Limb* out, Limb* t) const;
  void Square(const Limb* a, Limb* out, Limb* t) const;
  // out = a / R mod m (out of Montgomery form).
  void Reduce(const Limb* a, Limb* out, Limb* t) const;

  // The portable kernel: product and reduction column by column.
  void MultiplyColumns(const Limb* a, const Limb* b, Limb* out, Limb* q) const;
  void SquareColumns(const Limb* a, Limb* out, Limb* q) const;
  // The row kernel: the product in t (2n limbs), then reduced in place row by row.
  void MultiplyRows(const Limb* a, const Limb* b, Limb* out, Limb* t) const;
  void SquareRows(const Limb* a, Limb* out, Limb* t) const;
  void ReduceRows(Limb* t, Limb* out) const;

  int m_nLimbs = 0;
  bool m_bRows = false;
  std::vector<Limb> m_modulus;
  Limb m_nInverse = 0;           // -m^-1 mod 2^kLimbBits
  std::vector<Limb> m_rSquared;  // R^2 mod m, R = 2^(kLimbBits * m_nLimbs)
};
