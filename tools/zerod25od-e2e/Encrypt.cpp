// encrypt: exactly what GetText4 hands a page, from the page parameters or a key file.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "Commands.h"
#include "Keys.h"
#include "e2e/TextEncryption.h"

const char kEncryptUsage[] =
    "usage: zerod25od-e2e encrypt --scheme e2e|tovel --key KEY.pem [--order 1|2] [TEXT | -]\n"
    "       zerod25od-e2e encrypt --scheme e2e|tovel --exponent HEX --modulus HEX --maxdigits N\n"
    "                             [--order 1|2] [--lenient] [TEXT | -]\n"
    "\n"
    "Prints exactly what GetText4 hands the page for TEXT (its bytes as given; \"-\" or no TEXT\n"
    "reads standard input to its end), followed by a newline.\n"
    "  --scheme e2e     decimal numbers; --order 1 (default) the first 12 bytes, 2 the rest\n"
    "  --scheme tovel   Base64 of the whole text in PKCS #1 v1.5 blocks, hexadecimal numbers\n"
    "  --key KEY.pem    takes the exponent and modulus from a key file (public or private)\n"
    "  --exponent HEX, --modulus HEX, --maxdigits N\n"
    "                   the page parameters e2e_publickey and e2e_modulus, both HEXADECIMAL as\n"
    "                   the page gives them (the exponent 65537 is written 10001), without a\n"
    "                   0x prefix; and e2e_maxdigits, a decimal integer (--maxdigits may also\n"
    "                   go with --key, whose default is 2k + 2)\n"
    "  --lenient        reads the parameters as the plug-in reads a page's values: any\n"
    "                   character of a hexadecimal text counts (others as 0), a fraction of\n"
    "                   --maxdigits is cut off, any --order is taken\n"
    "An empty text, a key the plug-in refuses or a failed encryption print the reason and exit\n"
    "with 1; a malformed parameter is a usage error (2).\n";

namespace {

std::string HexParameter(const CArguments& args, const char* name, bool bLenient) {
  const std::string& text = args.Required(name);
  if (bLenient) return text;
  const std::string option = std::string("--") + name;
  if (text.empty()) Fail(2, option + " is empty");
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    Fail(2, option + " " + text + ": write the hexadecimal digits without 0x, as the page does");
  const size_t bad = text.find_first_not_of("0123456789abcdefABCDEF");
  if (bad != std::string::npos) {
    Fail(2, option + " " + text + " is not hexadecimal (character " + std::to_string(bad + 1) +
                " is '" + text[bad] + "')");
  }
  if (std::string(name) == "exponent" && text == "65537")
    Fail(2, "--exponent 65537 is hexadecimal, that is 415031; the exponent 65537 is written 10001");
  return text;
}

}  // namespace

int Encrypt(int argc, char** argv) {
  CArguments args(argc, argv, kEncryptUsage,
                  {{"scheme", true},
                   {"key", true},
                   {"passin", true},
                   {"exponent", true},
                   {"modulus", true},
                   {"maxdigits", true},
                   {"order", true},
                   {"lenient", false}},
                  1);
  const bool bE2E = IsE2EScheme(args.Required("scheme"));
  const bool bLenient = args.Has("lenient");
  CE2EKeyParams params;
  if (args.Has("key")) {
    if (args.Has("exponent") || args.Has("modulus"))
      Fail(2, "--key gives the exponent and the modulus: leave out --exponent and --modulus");
    const std::string passin = args.Has("passin") ? args.Required("passin") : "";
    CKeyPtr key = ReadKey(args.Required("key"), args.Has("passin") ? &passin : nullptr, false);
    const CPageParams page = PageParams(key.get());
    params.strPublicKey = CString(page.strPublicKey.c_str());
    params.strModulus = CString(page.strModulus.c_str());
    params.nMaxDigits = page.nMaxDigits;
  } else {
    if (args.Has("passin")) Fail(2, "--passin goes with --key");
    params.strPublicKey = CString(HexParameter(args, "exponent", bLenient).c_str());
    params.strModulus = CString(HexParameter(args, "modulus", bLenient).c_str());
    args.Required("maxdigits");
  }
  if (args.Has("maxdigits")) {
    const std::string& maxDigits = args.Required("maxdigits");
    if (bLenient) {
      char* end = nullptr;
      const double dMaxDigits = strtod(maxDigits.c_str(), &end);
      if (maxDigits.empty() || *end != '\0') Fail(2, "--maxdigits is not a number: " + maxDigits);
      params.nMaxDigits = MaxDigitsFromDouble(dMaxDigits);
    } else {
      const long nMaxDigits = ParseInteger(maxDigits, "--maxdigits");
      if (nMaxDigits < 1 || nMaxDigits > CBigInt::kDigitLimit)
        Fail(2, "--maxdigits must be between 1 and " + std::to_string(CBigInt::kDigitLimit));
      params.nMaxDigits = static_cast<int>(nMaxDigits);
    }
  }
  int nOrder = 1;
  if (args.Has("order")) {
    if (!bE2E) Fail(2, "--order applies to --scheme e2e only");
    const long nGiven = ParseInteger(args.Required("order"), "--order");
    if (!bLenient && nGiven != 1 && nGiven != 2)
      Fail(2, "--order must be 1 (the first 12 bytes) or 2 (the rest), not " + args.Required("order"));
    nOrder = static_cast<int>(std::clamp<long>(nGiven, INT_MIN, INT_MAX));
  }
  const std::vector<std::string>& positional = args.Positional();
  const std::string text = positional.empty() || positional[0] == "-"
                               ? ReadStream(stdin, "standard input")
                               : positional[0];
  if (text.empty()) Fail(1, "the text is empty: GetText4 gives a page nothing for an empty field");

  const CString strInput(text.data(), static_cast<int>(text.size()));
  CString strReport;
  const CString strOutput = bE2E ? EncryptE2E(strInput, nOrder, params, &strReport)
                                 : EncryptTovel(strInput, params, &strReport);
  if (strOutput.IsEmpty()) {
    Fail(1, "encryption failed: " +
                std::string(strReport.IsEmpty() ? "no output" : static_cast<LPCSTR>(strReport)));
  }
  if (!strReport.IsEmpty())
    fprintf(stderr, "%s: note: %s\n", kProgram, static_cast<LPCSTR>(strReport));
  printf("%s\n", static_cast<LPCSTR>(strOutput));
  return 0;
}

