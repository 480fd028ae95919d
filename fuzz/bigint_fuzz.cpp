// Big integers from arbitrary hexadecimal text under an arbitrary digit capacity. Nothing may
// touch memory outside a number whatever the capacity; where the capacity holds the operands
// and results, OpenSSL's BIGNUM gives the same conversions, sums, products, quotients,
// remainders and modular powers.
#include <fuzzer/FuzzedDataProvider.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <string>

#include "e2e/BigInt.h"
#include "fuzz/FuzzSupport.h"
#include "testing/e2e/TestKey.h"

namespace {

BN_CTX* Ctx() {
  static BN_CTX* s_ctx = BN_CTX_new();
  return s_ctx;
}

std::string Decimal(const BIGNUM* x) {
  char* p = BN_bn2dec(x);
  std::string s = p;
  OPENSSL_free(p);
  return s;
}

bool IsHexText(const std::string& text) {
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

bool Same(const CBigInt& x, const BIGNUM* expected) { return BN_cmp(ToBn(x).get(), expected) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int nCapacity =
      in.ConsumeBool() ? in.ConsumeIntegralInRange(-4, 600) : in.ConsumeIntegralInRange(1, 80);
  const std::string xHex = in.ConsumeRandomLengthString(4 * 80);
  const std::string yHex = in.ConsumeRandomLengthString(4 * 40);
  const std::string eHex = in.ConsumeRandomLengthString(24);
  const bool bXNegative = in.ConsumeBool(), bYNegative = in.ConsumeBool();
  const int nShift = in.ConsumeIntegralInRange(-1200, 1200);

  CBigInt::SetMaxDigitCount(nCapacity);
  CBigInt x = CBigInt::FromHex(xHex.c_str(), static_cast<int>(xHex.size()));
  CBigInt y = CBigInt::FromHex(yHex.c_str(), static_cast<int>(yHex.size()));
  const CBigInt e = CBigInt::FromHex(eHex.c_str(), static_cast<int>(eHex.size()));
  x.SetNegative(bXNegative && !x.IsZero());
  y.SetNegative(bYNegative && !y.IsZero());

  // Every operation runs, in range or not.
  const CString strDecimal = CBigInt::ToDecimal(x);
  const CString strHex = CBigInt::ToHex(x);
  const CBigInt sum = CBigInt::Add(x, y), difference = CBigInt::Subtract(x, y);
  const CBigInt product = CBigInt::Multiply(x, y);
  const CBigInt left = CBigInt::ShiftLeft(x, nShift), right = CBigInt::ShiftRight(x, nShift);
  CBigInt quotient, remainder;
  CBigInt::DivMod(CBigInt::Copy(x), y, quotient, remainder);
  const CBarrettContext barrett(y);
  const CBigInt power = barrett.PowMod(x, e);
  if (nCapacity <= 0 || nCapacity > CBigInt::kDigitLimit) return 0;

  // Within the capacity, OpenSSL is the oracle.
  const BnPtr bx = ToBn(x), by = ToBn(y), be = ToBn(e);
  FUZZ_CHECK(strDecimal == Decimal(bx.get()).c_str());
  if (IsHexText(xHex) && static_cast<int>(xHex.size()) <= 4 * nCapacity) {
    BIGNUM* parsed = nullptr;
    if (xHex.empty()) {
      FUZZ_CHECK(x.IsZero());
    } else {
      FUZZ_CHECK(BN_hex2bn(&parsed, xHex.c_str()) == static_cast<int>(xHex.size()));
      BN_set_negative(parsed, BN_is_negative(bx.get()));
      FUZZ_CHECK(BN_cmp(parsed, bx.get()) == 0);
      BN_free(parsed);
    }
  }

  const int nHighX = CBigInt::HighIndex(x), nHighY = CBigInt::HighIndex(y);
  const BnPtr expected = NewBn();
  if (std::max(nHighX, nHighY) + 1 < nCapacity) {
    FUZZ_CHECK(BN_add(expected.get(), bx.get(), by.get()) && Same(sum, expected.get()));
    FUZZ_CHECK(BN_sub(expected.get(), bx.get(), by.get()) && Same(difference, expected.get()));
  }
  if (nHighX + nHighY + 2 <= nCapacity) {
    FUZZ_CHECK(BN_mul(expected.get(), bx.get(), by.get(), Ctx()) && Same(product, expected.get()));
  }

  // Division and powers for the magnitudes, as the system uses them.
  x.SetNegative(false);
  y.SetNegative(false);
  BN_set_negative(bx.get(), 0);
  BN_set_negative(by.get(), 0);
  if (!y.IsZero() && nHighX + 2 < nCapacity) {
    CBigInt::DivMod(x, y, quotient, remainder);
    const BnPtr r = NewBn();
    FUZZ_CHECK(BN_div(expected.get(), r.get(), bx.get(), by.get(), Ctx()));
    FUZZ_CHECK(Same(quotient, expected.get()) && Same(remainder, r.get()));
  }
  const int k = nHighY + 1;
  if (!y.IsZero() && nCapacity >= 2 * k + 2 && nHighX < k) {
    const CBarrettContext modulus(y);
    if (e.IsZero()) {
      FUZZ_CHECK(BN_one(expected.get()));
    } else {
      FUZZ_CHECK(BN_mod_exp(expected.get(), bx.get(), be.get(), by.get(), Ctx()));
    }
    FUZZ_CHECK(Same(modulus.PowMod(x, e), expected.get()));
  }
  return 0;
}
