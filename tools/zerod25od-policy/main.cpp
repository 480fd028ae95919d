// zerod25od-policy: reads and writes the protected policy file "vrtinfo.ui".
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brk20etcs/brk20_authinfo.h"
#include "config/IniDocument.h"
#include "config/PolicyKey.h"
#include "tools/common/ToolCli.h"

namespace {

const char kTool[] = "zerod25od-policy";

const char kUsage[] =
    "Usage: zerod25od-policy [--key KEY | --key-file FILE] [--force] COMMAND ARGUMENTS\n"
    "\n"
    "Reads and writes the protected policy file of ZERod25od (vrtinfo.ui).\n"
    "\n"
    "Commands:\n"
    "  decode FILE                       print the INI text exactly as stored in FILE\n"
    "  encode --form text|binary IN OUT  protect the INI text of IN (- for standard input)\n"
    "                                    and write it to OUT in the given form\n"
    "  show FILE                         the ten policy values as the plug-in holds them,\n"
    "                                    one section.key=value a line (langid in hexadecimal)\n"
    "  get FILE SECTION KEY              print one value\n"
    "  set FILE SECTION KEY VALUE        store one value and rewrite FILE in its own form;\n"
    "                                    the text is rebuilt from its values, so comments,\n"
    "                                    blank lines and quotes are dropped\n"
    "\n"
    "Options:\n"
    "  -k, --key KEY        the policy key (default: the installation's setting, the REG_SZ\n"
    "                       value PolicyKey of HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5, else\n"
    "                       the product's key); --key-file keeps it off the command line\n"
    "      --key-file FILE  the policy key from the first line of FILE\n"
    "      --form FORM      text (DES) or binary (SEED with a HAS-160 digest), for encode\n"
    "  -f, --force          store sections, keys and values the plug-in does not read\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "\n"
    "encode and set refuse what the plug-in does not know or cannot read: other sections and\n"
    "keys than those below, a langid that is not hexadecimal up to FFFF, an integer that is\n"
    "not plain decimal, an empty address, lines the plug-in ignores, and (set) a value that\n"
    "would not read back as given. The plug-in's policy, all ten values:\n"
    "\n"
    "  [glxcommon]\n"
    "  langid=412\n"
    "  glxnoti_skinurl=https://skin.example.org/noti\n"
    "  faq_url=https://example.org/faq\n"
    "  glxak_antidebug=0\n"
    "  allow_vm=0\n"
    "  allow_remote=0\n"
    "  allow_notsupport_os=0\n"
    "  allow_notsupport_board=0\n"
    "  [kesvrt]\n"
    "  allowstop=1\n"
    "  allowed=example.org;test.local\n"
    "\n"
    "Files are rewritten whole: a new file beside the old one, renamed over it. A refused file\n"
    "is never modified; its message says which key was tried. Exit status: 0 done, 1 refused\n"
    "or failed, 2 usage.\n";

using zerod_tool::kExitFailed;
using zerod_tool::kExitOk;
using zerod_tool::kExitUsage;
const int kExitFailure = kExitFailed;

int UsageError(const char* message) { return zerod_tool::UsageError(kTool, "%s", message); }

int Failure(const std::string& message) {
  fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  return kExitFailure;
}

struct CCommandLine {
  bool bKey = false;
  std::string strKey;
  std::string strKeyFile;
  bool bForm = false;
  std::string strForm;
  bool bForce = false;
  std::vector<std::string> arrArgs;
};

// --- What the plug-in reads ---------------------------------------------------------------

enum EValueKind { eLangId, eInteger, eAddress, eText };

struct CKnownKey {
  const char* pszSection;
  const char* pszKey;
  EValueKind eKind;
};

const CKnownKey kKnownKeys[] = {
    {"glxcommon", "langid", eLangId},
    {"glxcommon", "glxnoti_skinurl", eAddress},
    {"glxcommon", "glxak_antidebug", eInteger},
    {"glxcommon", "faq_url", eAddress},
    {"kesvrt", "allowstop", eInteger},
    {"kesvrt", "allowed", eText},
    {"glxcommon", "allow_vm", eInteger},
    {"glxcommon", "allow_remote", eInteger},
    {"glxcommon", "allow_notsupport_os", eInteger},
    {"glxcommon", "allow_notsupport_board", eInteger},
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string StripQuotes(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == '"') ++b;
  while (e > b && text[e - 1] == '"') --e;
  return text.substr(b, e - b);
}

// Why the plug-in cannot read `value` of the key (empty when it can).
std::string ValueProblem(EValueKind eKind, const std::string& value) {
  switch (eKind) {
    case eLangId: {
      if (value.empty()) return std::string();  // the user's default language
      std::string digits = value;
      if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
      unsigned long nValue = 0;
      for (char c : digits) {
        const bool bHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!bHex) return "is not hexadecimal (412 is Korean, 409 English)";
        nValue = nValue * 16 + static_cast<unsigned long>(bHex && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (nValue > 0xFFFF) return "is wider than 16 bits (FFFF at most)";
      }
      return digits.empty() ? "is not hexadecimal (412 is Korean, 409 English)" : std::string();
    }
    case eInteger: {
      const char* p = value.c_str();
      char* pEnd = nullptr;
      errno = 0;
      const long nValue = strtol(p, &pEnd, 10);
      const bool bDigits = !value.empty() && !IsBlank(value[0]) && *pEnd == '\0' && pEnd != p;
      if (!bDigits) return "is not a decimal integer";
      if (errno == ERANGE || nValue < INT_MIN || nValue > INT_MAX) return "is out of the integer range";
      return std::string();
    }
    case eAddress:
      return value.empty() ? "is empty (the plug-in reports an empty address)" : std::string();
    case eText:
      return std::string();
  }
  return std::string();
}

// Why the plug-in does not read SECTION.KEY=VALUE (empty when it does); names lower-case.
std::string EntryProblem(const std::string& section, const std::string& key, const std::string& value) {
  bool bSection = false;
  for (const CKnownKey& known : kKnownKeys) {
    if (section != known.pszSection) continue;
    bSection = true;
    if (key != known.pszKey) continue;
    const std::string problem = ValueProblem(known.eKind, value);
    return problem.empty() ? problem : "the value of " + section + "." + key + " " + problem;
  }
  if (!bSection) return "the plug-in reads no section [" + section + "]";
  return "the plug-in reads no key " + key + " in section [" + section + "]";
}

// Every line of an INI text the plug-in would not read as written, in the document's own
// splitting and parsing rules.
std::vector<std::string> TextProblems(const std::string& text) {
  std::vector<std::string> problems;
  std::string section;
  bool bInSection = false;
  size_t nStart = 0;
  for (int nLine = 1; nStart < text.size(); ++nLine) {
    size_t nEnd = text.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = text.size();
    std::string line = text.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    size_t b = 0;
    while (b < line.size() && IsBlank(line[b])) ++b;
    line = line.substr(b);
    if (line.empty() || line[0] == ';') continue;
    const std::string where = "line " + std::to_string(nLine) + ": ";
    if (line[0] == '[') {
      const size_t close = line.find(']', 1);
      if (close != std::string::npos) {
        std::string name = line.substr(0, close);
        name.erase(0, name.find_first_not_of('['));
        section = Lower(StripQuotes(Trim(name)));
        bInSection = true;
        bool bKnown = false;
        for (const CKnownKey& known : kKnownKeys) bKnown = bKnown || section == known.pszSection;
        if (!bKnown) problems.push_back(where + "the plug-in reads no section [" + section + "]");
        continue;
      }
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      problems.push_back(where + "no section header and no \"=\": the plug-in ignores the line");
      continue;
    }
    if (!bInSection) {
      problems.push_back(where + "a key before the first section: the plug-in ignores it");
      continue;
    }
    const std::string key = Lower(Trim(line.substr(0, eq)));
    const std::string value = StripQuotes(Trim(line.substr(eq + 1)));
    bool bKnownSection = false;
    for (const CKnownKey& known : kKnownKeys) bKnownSection = bKnownSection || section == known.pszSection;
    if (!bKnownSection) continue;  // reported with its header
    const std::string problem = EntryProblem(section, key, value);
    if (!problem.empty()) problems.push_back(where + problem);
  }
  return problems;
}

int RefuseProblems(const std::string& strWhat, const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) fprintf(stderr, "%s: %s: %s\n", kTool, strWhat.c_str(), problem.c_str());
  fprintf(stderr, "%s: nothing written (--force stores it anyway)\n", kTool);
  return kExitFailure;
}

// --- The key -------------------------------------------------------------------------------

// Where the key in use comes from, for messages (the key itself is never shown).
std::string KeySource(const CCommandLine& cmd) {
  if (!cmd.strKeyFile.empty()) return "the key of --key-file " + cmd.strKeyFile;
  if (cmd.bKey) return "the key given with --key";
  HKEY hKey = NULL;
  bool bInstalled = false;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, POLICY_KEY_REG_PATH, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    DWORD dwType = 0, cbData = 0;
    bInstalled = RegQueryValueExA(hKey, POLICY_KEY_REG_VALUE, NULL, &dwType, NULL, &cbData) ==
                     ERROR_SUCCESS &&
                 dwType == REG_SZ && cbData > 1;
    RegCloseKey(hKey);
  }
  if (bInstalled) return "the installation's key (PolicyKey of HKLM\\" POLICY_KEY_REG_PATH ")";
  return "the product's key (no PolicyKey of HKLM\\" POLICY_KEY_REG_PATH ")";
}

// The key of a key file: its first line, without the line break.
bool ReadKeyFile(const std::string& strPath, std::string& strKey) {
  FILE* pFile = fopen(strPath.c_str(), "rb");
  if (pFile == NULL) return false;
  char buffer[256];
  const size_t n = fread(buffer, 1, sizeof(buffer) - 1, pFile);
  fclose(pFile);
  std::string text(buffer, n);
  memset(buffer, 0, sizeof(buffer));
  const size_t nBreak = text.find_first_of("\r\n");
  strKey = text.substr(0, nBreak);
  std::fill(text.begin(), text.end(), '\0');
  return true;
}

// --- Files ---------------------------------------------------------------------------------

// Loads FILE into the document; a refusal names the check and the key tried.
bool LoadPolicy(CIniDocument& doc, const CCommandLine& cmd, const std::string& strPath, int& nExit) {
  if (doc.Load(strPath.c_str(), FALSE)) return true;
  if (doc.GetLoadCheck() == ePolicyCheckOpen) {
    nExit = Failure(strPath + ": cannot open or read the file");
  } else {
    nExit = Failure(strPath + ": refused: " + GetPolicyCheckText(doc.GetLoadCheck()) +
                    " (tried " + KeySource(cmd) + ")");
  }
  return false;
}

// Writes the document to PATH whole: into a new file beside it, then renamed over it, so
// that a crash or a failed write leaves the old file as it was.
bool SaveReplacing(CIniDocument& doc, const std::string& strPath, DWORD dwForm) {
  const std::string strNew = strPath + "." + std::to_string(getpid()) + ".new";
  if (!doc.Save(strNew.c_str(), dwForm)) {
    SetFileAttributesA(strNew.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(strNew.c_str());
    return false;
  }
  if (GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesA(strPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!MoveFileExA(strNew.c_str(), strPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(strNew.c_str());
    return false;
  }
  return true;
}

bool ReadInput(const std::string& strPath, std::string& strText) {
  FILE* pFile = strPath == "-" ? stdin : fopen(strPath.c_str(), "rb");
  if (pFile == NULL) return false;
  char buffer[4096];
  size_t nRead;
  while ((nRead = fread(buffer, 1, sizeof(buffer), pFile)) > 0) strText.append(buffer, nRead);
  const bool bRead = !ferror(pFile);
  if (pFile != stdin) fclose(pFile);
  return bRead;
}

bool WriteOutput(const char* pData, size_t nLength) {
  return fwrite(pData, 1, nLength, stdout) == nLength && fflush(stdout) == 0;
}

int Decode(CIniDocument& doc, const CCommandLine& cmd) {
  const std::vector<std::string>& args = cmd.arrArgs;
  if (args.size() != 1) return UsageError("decode takes one FILE");
  int nExit = kExitOk;
  if (!LoadPolicy(doc, cmd, args[0], nExit)) return nExit;
  const CString& strText = doc.GetText();
  if (!WriteOutput(strText, strText.GetLength())) return Failure("cannot write the output");
  return kExitOk;
}

int Encode(CIniDocument& doc, const CCommandLine& cmd) {
  const std::vector<std::string>& args = cmd.arrArgs;
  if (!cmd.bForm) return UsageError("encode needs --form text or --form binary");
  if (cmd.strForm != "text" && cmd.strForm != "binary") {
    return UsageError("--form is text or binary");
  }
  if (args.size() != 2) return UsageError("encode takes IN and OUT");
  std::string strText;
  if (!ReadInput(args[0], strText)) return Failure(args[0] + ": cannot read the input");
  if (strText.find('\0') != std::string::npos) {
    return Failure(args[0] + ": the text holds a zero byte, which a policy file cannot keep");
  }
  if (!cmd.bForce) {
    const std::vector<std::string> problems = TextProblems(strText);
    if (!problems.empty()) return RefuseProblems(args[0], problems);
  }
  doc.SetText(strText.c_str());
  const DWORD dwForm = cmd.strForm == "binary" ? ePolicyFormBinary : ePolicyFormText;
  if (!SaveReplacing(doc, args[1], dwForm)) return Failure(args[1] + ": cannot write the file");
  return kExitOk;
}

int Show(CIniDocument& doc, const CCommandLine& cmd) {
  const std::vector<std::string>& args = cmd.arrArgs;
  if (args.size() != 1) return UsageError("show takes one FILE");
  int nExit = kExitOk;
  if (!LoadPolicy(doc, cmd, args[0], nExit)) return nExit;
  CBrk20AuthInfo info;
  info.TakeValues(doc);
  printf("glxcommon.langid=0x%04X\n", info.m_wLangId);
  printf("glxcommon.glxnoti_skinurl=%s\n", static_cast<LPCSTR>(info.m_strNotiSkinUrl));
  printf("glxcommon.glxak_antidebug=%d\n", info.m_nAntiDebug);
  printf("glxcommon.faq_url=%s\n", static_cast<LPCSTR>(info.m_strFaqUrl));
  printf("kesvrt.allowstop=%d\n", info.m_nAllowStop);
  printf("kesvrt.allowed=%s\n", static_cast<LPCSTR>(info.m_strAllowed));
  printf("glxcommon.allow_vm=%d\n", info.m_nAllowVm);
  printf("glxcommon.allow_remote=%d\n", info.m_nAllowRemote);
  printf("glxcommon.allow_notsupport_os=%d\n", info.m_nAllowNotSupportOs);
  printf("glxcommon.allow_notsupport_board=%d\n", info.m_nAllowNotSupportBoard);
  return fflush(stdout) == 0 ? kExitOk : Failure("cannot write the output");
}

int Get(CIniDocument& doc, const CCommandLine& cmd) {
  const std::vector<std::string>& args = cmd.arrArgs;
  if (args.size() != 3) return UsageError("get takes FILE SECTION KEY");
  int nExit = kExitOk;
  if (!LoadPolicy(doc, cmd, args[0], nExit)) return nExit;
  CString strValue;
  if (!doc.Lookup(args[1].c_str(), args[2].c_str(), strValue)) {
    return Failure(args[0] + ": no key " + args[2] + " in section " + args[1]);
  }
  printf("%s\n", static_cast<LPCSTR>(strValue));
  return fflush(stdout) == 0 ? kExitOk : Failure("cannot write the output");
}

int Set(CIniDocument& doc, const CCommandLine& cmd) {
  const std::vector<std::string>& args = cmd.arrArgs;
  if (args.size() != 4) return UsageError("set takes FILE SECTION KEY VALUE");
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i].find_first_of("\r\n") != std::string::npos) {
      return UsageError("a section, key or value cannot hold a line break");
    }
  }
  if (args[1].find(']') != std::string::npos) return UsageError("a section cannot hold ]");
  if (args[2].find('=') != std::string::npos) return UsageError("a key cannot hold =");
  if (!cmd.bForce) {
    std::vector<std::string> problems;
    const std::string& value = args[3];
    if (Trim(StripQuotes(value)) != value)
      problems.push_back("the value would not read back as given (blanks or quotes at its ends)");
    const std::string problem = EntryProblem(Lower(args[1]), Lower(args[2]), value);
    if (!problem.empty()) problems.push_back(problem);
    if (!problems.empty()) return RefuseProblems(args[1] + "." + args[2], problems);
  }
  int nExit = kExitOk;
  if (!LoadPolicy(doc, cmd, args[0], nExit)) return nExit;
  doc.SetString(args[1].c_str(), args[2].c_str(), args[3].c_str());
  if (!SaveReplacing(doc, args[0], ePolicyFormNone)) {
    return Failure(args[0] + ": cannot write the file");
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CCommandLine cmd;
  enum { eOptKeyFile = 1000, eOptForm };
  if (std::optional<int> status = zerod_tool::ParseOptions(
          kTool, kUsage, argc, argv, "k:f",
          {{"key", required_argument, nullptr, 'k'},
           {"key-file", required_argument, nullptr, eOptKeyFile},
           {"form", required_argument, nullptr, eOptForm},
           {"force", no_argument, nullptr, 'f'}},
          [&](int c, const char* value) -> std::optional<int> {
            switch (c) {
              case 'k':
                cmd.bKey = true;
                cmd.strKey = value;
                break;
              case eOptKeyFile:
                cmd.strKeyFile = value;
                break;
              case eOptForm:
                cmd.bForm = true;
                cmd.strForm = value;
                break;
              default:
                cmd.bForce = true;
            }
            return std::nullopt;
          }))
    return *status;
  for (int i = optind; i < argc; ++i) cmd.arrArgs.push_back(argv[i]);
  if (cmd.bKey && !cmd.strKeyFile.empty()) return UsageError("--key and --key-file exclude each other");
  if (cmd.bKey && cmd.strKey.empty()) return UsageError("the key must not be empty");
  if (cmd.arrArgs.empty()) return UsageError("no command given");
  if (!cmd.strKeyFile.empty()) {
    if (!ReadKeyFile(cmd.strKeyFile, cmd.strKey)) return Failure(cmd.strKeyFile + ": cannot read the key file");
    if (cmd.strKey.empty()) return Failure(cmd.strKeyFile + ": the key file holds no key on its first line");
    cmd.bKey = true;
  }

  const std::string strCommand = cmd.arrArgs[0];
  cmd.arrArgs.erase(cmd.arrArgs.begin());
  if (cmd.bForm && strCommand != "encode") return UsageError("--form belongs to encode");

  CIniDocument doc;
  if (cmd.bKey) doc.SetKey(cmd.strKey.c_str());
  std::fill(cmd.strKey.begin(), cmd.strKey.end(), '\0');
  if (strCommand == "decode") return Decode(doc, cmd);
  if (strCommand == "encode") return Encode(doc, cmd);
  if (strCommand == "show") return Show(doc, cmd);
  if (strCommand == "get") return Get(doc, cmd);
  if (strCommand == "set") return Set(doc, cmd);
  return UsageError(("unknown command " + strCommand).c_str());
}
