// zerod25od-policy: reads and writes the protected policy file "vrtinfo.ui".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brk20etcs/brk20_authinfo.h"
#include "config/IniDocument.h"

namespace {

const char kUsage[] =
    "Usage: zerod25od-policy [--key KEY] COMMAND ARGUMENTS\n"
    "\n"
    "Reads and writes the protected policy file of ZERod25od (vrtinfo.ui).\n"
    "\n"
    "Commands:\n"
    "  decode FILE                       print the INI text exactly as stored in FILE\n"
    "  encode --form text|binary IN OUT  protect the INI text of IN (- for standard input)\n"
    "                                    and write it to OUT in the given form\n"
    "  show FILE                         the ten policy values as the plug-in holds them,\n"
    "                                    one key=value a line (langid in hexadecimal)\n"
    "  get FILE SECTION KEY              print one value\n"
    "  set FILE SECTION KEY VALUE        store one value and rewrite FILE in its own form;\n"
    "                                    the text is rebuilt from its values, so comments,\n"
    "                                    blank lines and quotes are dropped\n"
    "\n"
    "Options:\n"
    "  --key KEY   the policy key (default: the installation's setting, the REG_SZ value\n"
    "              PolicyKey of HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5, else the product's "
    "key)\n"
    "  --help      this text\n"
    "\n"
    "A refused file is never modified. Exit status: 0 done, 1 refused or failed, 2 usage.\n";

const int kExitOk = 0;
const int kExitFailure = 1;
const int kExitUsage = 2;

int UsageError(const char* message) {
  fprintf(stderr, "zerod25od-policy: %s\nTry 'zerod25od-policy --help'.\n", message);
  return kExitUsage;
}

int Failure(const std::string& message) {
  fprintf(stderr, "zerod25od-policy: %s\n", message.c_str());
  return kExitFailure;
}

struct CCommandLine {
  bool bHelp = false;
  bool bKey = false;
  std::string strKey;
  bool bForm = false;
  std::string strForm;
  std::vector<std::string> arrArgs;
};

// Options may stand anywhere; "--" ends them. An empty result is a usage error.
std::string ParseCommandLine(int argc, char** argv, CCommandLine& cmd) {
  bool bOptions = true;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (bOptions && arg == "--") {
      bOptions = false;
    } else if (bOptions && (arg == "--help" || arg == "-h")) {
      cmd.bHelp = true;
    } else if (bOptions && (arg == "--key" || arg == "--form")) {
      if (i + 1 >= argc) return arg + " needs a value";
      (arg == "--key" ? cmd.bKey : cmd.bForm) = true;
      (arg == "--key" ? cmd.strKey : cmd.strForm) = argv[++i];
    } else if (bOptions && arg.rfind("--key=", 0) == 0) {
      cmd.bKey = true;
      cmd.strKey = arg.substr(6);
    } else if (bOptions && arg.rfind("--form=", 0) == 0) {
      cmd.bForm = true;
      cmd.strForm = arg.substr(7);
    } else if (bOptions && arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + arg;
    } else {
      cmd.arrArgs.push_back(arg);
    }
  }
  if (cmd.bKey && cmd.strKey.empty()) return "the key must not be empty";
  return std::string();
}

// Loads FILE into the document; a refusal names the check.
bool LoadPolicy(CIniDocument& doc, const std::string& strPath, int& nExit) {
  if (doc.Load(strPath.c_str(), FALSE)) return true;
  if (doc.GetLoadCheck() == ePolicyCheckOpen) {
    nExit = Failure(strPath + ": cannot open or read the file");
  } else {
    nExit = Failure(strPath + ": refused: " + GetPolicyCheckText(doc.GetLoadCheck()));
  }
  return false;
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

int Decode(CIniDocument& doc, const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("decode takes one FILE");
  int nExit = kExitOk;
  if (!LoadPolicy(doc, args[0], nExit)) return nExit;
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
  doc.SetText(strText.c_str());
  const DWORD dwForm = cmd.strForm == "binary" ? ePolicyFormBinary : ePolicyFormText;
  if (!doc.Save(args[1].c_str(), dwForm)) return Failure(args[1] + ": cannot write the file");
  return kExitOk;
}

int Show(CIniDocument& doc, const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("show takes one FILE");
  int nExit = kExitOk;
  if (!LoadPolicy(doc, args[0], nExit)) return nExit;
  CBrk20AuthInfo info;
  info.TakeValues(doc);
  printf("langid=0x%04X\n", info.m_wLangId);
  printf("glxnoti_skinurl=%s\n", static_cast<LPCSTR>(info.m_strNotiSkinUrl));
  printf("glxak_antidebug=%d\n", info.m_nAntiDebug);
  printf("faq_url=%s\n", static_cast<LPCSTR>(info.m_strFaqUrl));
  printf("allowstop=%d\n", info.m_nAllowStop);
  printf("allowed=%s\n", static_cast<LPCSTR>(info.m_strAllowed));
  printf("allow_vm=%d\n", info.m_nAllowVm);
  printf("allow_remote=%d\n", info.m_nAllowRemote);
  printf("allow_notsupport_os=%d\n", info.m_nAllowNotSupportOs);
  printf("allow_notsupport_board=%d\n", info.m_nAllowNotSupportBoard);
  return fflush(stdout) == 0 ? kExitOk : Failure("cannot write the output");
}

int Get(CIniDocument& doc, const std::vector<std::string>& args) {
  if (args.size() != 3) return UsageError("get takes FILE SECTION KEY");
  int nExit = kExitOk;
  if (!LoadPolicy(doc, args[0], nExit)) return nExit;
  CString strValue;
  if (!doc.Lookup(args[1].c_str(), args[2].c_str(), strValue)) {
    return Failure(args[0] + ": no key " + args[2] + " in section " + args[1]);
  }
  printf("%s\n", static_cast<LPCSTR>(strValue));
  return fflush(stdout) == 0 ? kExitOk : Failure("cannot write the output");
}

int Set(CIniDocument& doc, const std::vector<std::string>& args) {
  if (args.size() != 4) return UsageError("set takes FILE SECTION KEY VALUE");
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i].find_first_of("\r\n") != std::string::npos) {
      return UsageError("a section, key or value cannot hold a line break");
    }
  }
  if (args[1].find(']') != std::string::npos) return UsageError("a section cannot hold ]");
  if (args[2].find('=') != std::string::npos) return UsageError("a key cannot hold =");
  int nExit = kExitOk;
  if (!LoadPolicy(doc, args[0], nExit)) return nExit;
  doc.SetString(args[1].c_str(), args[2].c_str(), args[3].c_str());
  if (!doc.Save(args[0].c_str(), ePolicyFormNone)) {
    return Failure(args[0] + ": cannot write the file");
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CCommandLine cmd;
  const std::string strError = ParseCommandLine(argc, argv, cmd);
  if (cmd.bHelp) {
    fputs(kUsage, stdout);
    return kExitOk;
  }
  if (!strError.empty()) return UsageError(strError.c_str());
  if (cmd.arrArgs.empty()) return UsageError("no command given");

  const std::string strCommand = cmd.arrArgs[0];
  cmd.arrArgs.erase(cmd.arrArgs.begin());
  if (cmd.bForm && strCommand != "encode") return UsageError("--form belongs to encode");

  CIniDocument doc;
  if (cmd.bKey) doc.SetKey(cmd.strKey.c_str());
  if (strCommand == "decode") return Decode(doc, cmd.arrArgs);
  if (strCommand == "encode") return Encode(doc, cmd);
  if (strCommand == "show") return Show(doc, cmd.arrArgs);
  if (strCommand == "get") return Get(doc, cmd.arrArgs);
  if (strCommand == "set") return Set(doc, cmd.arrArgs);
  return UsageError(("unknown command " + strCommand).c_str());
}
