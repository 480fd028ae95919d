// The resource script reader: a small preprocessor, a lexer and the statement parser.
#include "ResourceScript.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace rc {

// Texts come before identifiers, and two names of one kind compare by the field that kind uses.
// Build sorts the finished resources by this order.
bool operator<(const Name& a, const Name& b) {
  if (a.bIsId != b.bIsId) return !a.bIsId;
  return a.bIsId ? a.nId < b.nId : a.strText < b.strText;
}

bool operator==(const Name& a, const Name& b) {
  return a.bIsId == b.bIsId && (a.bIsId ? a.nId == b.nId : a.strText == b.strText);
}

namespace {

// Thrown by the lexer and the parser at the first problem and caught in CompileScript, so no
// reading method has to pass a failure back.
struct Error {
  std::string message;
};

// Constants of the system's resource headers that scripts use.
const std::map<std::string, long> kBuiltinSymbols = {
    {"LANG_NEUTRAL", 0x00},
    {"LANG_CHINESE", 0x04},
    {"LANG_GERMAN", 0x07},
    {"LANG_ENGLISH", 0x09},
    {"LANG_SPANISH", 0x0a},
    {"LANG_FRENCH", 0x0c},
    {"LANG_JAPANESE", 0x11},
    {"LANG_KOREAN", 0x12},
    {"SUBLANG_NEUTRAL", 0x00},
    {"SUBLANG_DEFAULT", 0x01},
    {"SUBLANG_SYS_DEFAULT", 0x02},
    {"SUBLANG_ENGLISH_US", 0x01},
    {"SUBLANG_ENGLISH_UK", 0x02},
    {"SUBLANG_KOREAN", 0x01},
    {"SUBLANG_JAPANESE_JAPAN", 0x01},
    {"SUBLANG_CHINESE_TRADITIONAL", 0x01},
    {"SUBLANG_CHINESE_SIMPLIFIED", 0x02},
    {"SUBLANG_GERMAN", 0x01},
    {"SUBLANG_FRENCH", 0x01},
    {"SUBLANG_SPANISH", 0x01},
    {"SUBLANG_SPANISH_MODERN", 0x03},
    // Version resources.
    {"VS_VERSION_INFO", 1},
    {"VS_FFI_FILEFLAGSMASK", 0x3F},
    {"VS_FF_DEBUG", 0x01},
    {"VS_FF_PRERELEASE", 0x02},
    {"VS_FF_PATCHED", 0x04},
    {"VS_FF_PRIVATEBUILD", 0x08},
    {"VS_FF_INFOINFERRED", 0x10},
    {"VS_FF_SPECIALBUILD", 0x20},
    {"VOS_UNKNOWN", 0x00000},
    {"VOS_NT", 0x40000},
    {"VOS__WINDOWS32", 0x00004},
    {"VOS_NT_WINDOWS32", 0x40004},
    {"VFT_UNKNOWN", 0},
    {"VFT_APP", 1},
    {"VFT_DLL", 2},
    {"VFT_DRV", 3},
    {"VFT_FONT", 4},
    {"VFT_VXD", 5},
    {"VFT_STATIC_LIB", 7},
    {"VFT2_UNKNOWN", 0},
};

// System headers whose constants are built in.
const char* const kSystemHeaders[] = {"windows.h", "winres.h", "winresrc.h", "winver.h", "winnt.h"};

// STRINGTABLE accepts these words before its BEGIN and drops them; they leave no trace in the
// resource.
const char* const kMemoryOptions[] = {"PRELOAD", "LOADONCALL", "MOVEABLE",   "FIXED",
                                      "PURE",    "IMPURE",     "DISCARDABLE"};

enum TokenKind { eEnd, eIdent, eNumber, eString, ePunct, eDirective };

// Carries its own file and line because the lexer it came from may already be closed when the
// parser reports an error about it.
struct Token {
  TokenKind kind = eEnd;
  std::string text;     // identifier, punctuation, directive line
  long nValue = 0;      // number
  bool bLong = false;   // number written with an L suffix
  std::u16string wide;  // string literal
  std::string file;
  int nLine = 0;
};

void AppendUtf16(std::u16string& out, uint32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    code -= 0x10000;
    // A code above 0xFFFF takes two units of ten bits each: 0x1F600 less 0x10000 is 0xF600, which
    // gives D83D and DE00.
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  }
}

// Splits the text of one file, or the body of one #define, into tokens. It knows nothing of
// includes or symbols: a directive is handed over as one raw line for the Parser to carry out.
class Lexer {
 public:
  // The first line is a parameter so that the body of a #define reports the line it stands on. The
  // flag behind pUtf8 is read again for each non-ASCII character, so it must outlive the lexer,
  // and a change takes effect from the next token read.
  Lexer(std::string file, std::string text, int nFirstLine, const bool* pUtf8)
      : m_strFile(std::move(file)), m_text(std::move(text)), m_nLine(nFirstLine), m_pUtf8(pUtf8) {}

  const std::string& File() const { return m_strFile; }
  int Line() const { return m_nLine; }

  [[noreturn]] void Fail(const std::string& what, int nLine = 0) const {
    throw Error{m_strFile + ":" + std::to_string(nLine ? nLine : m_nLine) + ": " + what};
  }

  Token Next() {
    SkipBlank();
    Token token;
    token.nLine = m_nLine;
    token.file = m_strFile;
    // A default token has kind eEnd, so asking again at the end of the text keeps giving eEnd. The
    // parser relies on this for its outermost file.
    if (m_nPos >= m_text.size()) return token;
    const char c = m_text[m_nPos];
    // A '#' counts as a directive only while no token has been read on its line; elsewhere it
    // falls through to the unexpected character error.
    if (c == '#' && m_bLineStart) {
      const size_t end = m_text.find('\n', m_nPos);
      token.kind = eDirective;
      token.text = m_text.substr(m_nPos + 1, end == std::string::npos ? end : end - m_nPos - 1);
      // Stops on the line break rather than behind it, so that SkipBlank counts the line and marks
      // the start of the next one.
      m_nPos = end == std::string::npos ? m_text.size() : end;
      return token;
    }
    m_bLineStart = false;
    // The L prefix must be tested before identifiers, or L"text" would be read as the word L and a
    // string. Both forms give the same UTF-16 token.
    if (c == '"' || (c == 'L' && Peek(1) == '"')) {
      m_nPos += c == 'L' ? 2 : 1;
      token.kind = eString;
      token.wide = ReadString(token.nLine);
      return token;
    }
    if (IsIdentStart(c)) {
      const size_t start = m_nPos;
      while (m_nPos < m_text.size() && (IsIdentStart(m_text[m_nPos]) || IsDigit(m_text[m_nPos])))
        ++m_nPos;
      token.kind = eIdent;
      token.text = m_text.substr(start, m_nPos - start);
      return token;
    }
    if (IsDigit(c)) {
      token.kind = eNumber;
      token.nValue = ReadNumber(&token.bLong);
      return token;
    }
    // Each punctuation mark is a token of its own; a minus is never part of a number but is
    // applied by the parser's Term or Expression.
    if (std::string(",{}()|+-~").find(c) != std::string::npos) {
      ++m_nPos;
      token.kind = ePunct;
      token.text = std::string(1, c);
      return token;
    }
    Fail(std::string("unexpected character '") + c + "'");
  }

 private:
  static bool IsIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  char Peek(size_t ahead) const {
    return m_nPos + ahead < m_text.size() ? m_text[m_nPos + ahead] : '\0';
  }

  void SkipBlank() {
    while (m_nPos < m_text.size()) {
      const char c = m_text[m_nPos];
      if (c == '\n') {
        ++m_nLine;
        m_bLineStart = true;
        ++m_nPos;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++m_nPos;
      } else if (c == '/' && Peek(1) == '/') {
        while (m_nPos < m_text.size() && m_text[m_nPos] != '\n') ++m_nPos;
      } else if (c == '/' && Peek(1) == '*') {
        const size_t end = m_text.find("*/", m_nPos + 2);
        if (end == std::string::npos) Fail("comment without its end");
        // Line breaks inside the comment are skipped by the jump, so they are added here to keep
        // later messages on the right line.
        m_nLine += static_cast<int>(std::count(m_text.begin() + static_cast<long>(m_nPos),
                                               m_text.begin() + static_cast<long>(end), '\n'));
        m_nPos = end + 2;
      } else {
        return;
      }
    }
  }

  // Reads decimal or 0x numbers up to 0xFFFFFFFF. A leading zero does not mean octal: 010 is ten.
  // Signs are left to the parser.
  long ReadNumber(bool* pLong) {
    long value = 0;
    int base = 10;
    if (m_text[m_nPos] == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
      base = 16;
      m_nPos += 2;
    }
    const size_t start = m_nPos;
    for (; m_nPos < m_text.size(); ++m_nPos) {
      const char c = m_text[m_nPos];
      int digit;
      if (IsDigit(c)) {
        digit = c - '0';
      } else if (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
        // Setting bit 0x20 turns an upper-case letter into its lower-case form, so 'F' and 'f'
        // both give 15.
        digit = (c | 0x20) - 'a' + 10;
      } else {
        break;
      }
      if (digit >= base) Fail("bad digit in a number");
      value = value * base + digit;
      if (value > 0xFFFFFFFFL) Fail("number out of range");
    }
    // Reached by "0x" with nothing usable behind it, since a decimal number starts with at least
    // one digit.
    if (m_nPos == start) Fail("number without digits");
    *pLong = false;
    while (m_nPos < m_text.size() && (m_text[m_nPos] == 'L' || m_text[m_nPos] == 'l' ||
                                      m_text[m_nPos] == 'U' || m_text[m_nPos] == 'u')) {
      // U and L may come in any mix; only L is reported, as it widens a number in a VALUE from 16
      // to 32 bits.
      if (m_text[m_nPos] == 'L' || m_text[m_nPos] == 'l') *pLong = true;
      ++m_nPos;
    }
    // Without this, 12ab would quietly split into the number 12 and the word ab.
    if (m_nPos < m_text.size() && (IsIdentStart(m_text[m_nPos]) || IsDigit(m_text[m_nPos])))
      Fail("bad character after a number");
    return value;
  }

  // The characters of a string literal up to its closing quote, UTF-8 decoded.
  std::u16string ReadString(int nLine) {
    std::u16string out;
    for (;;) {
      // A literal cannot run over a line break. The error names the opening line.
      if (m_nPos >= m_text.size() || m_text[m_nPos] == '\n') Fail("string without its end", nLine);
      const auto c = static_cast<unsigned char>(m_text[m_nPos]);
      if (c == '"') {
        // A doubled quote stands for one quote: "a""b" is the single text a"b. Two literals meant
        // to be joined therefore need a blank between them.
        if (Peek(1) != '"') {
          ++m_nPos;
          return out;
        }
        out += u'"';
        m_nPos += 2;
      } else if (c == '\\') {
        out += ReadEscape();
      } else if (c < 0x80) {
        out += static_cast<char16_t>(c);
        ++m_nPos;
      } else {
        // Bytes above 0x7F have no agreed meaning until the script declares UTF-8, so they are
        // refused rather than guessed. Comments are skipped before this point and may hold any
        // bytes.
        if (!*m_pUtf8) Fail("text beyond ASCII needs #pragma code_page(65001)");
        AppendUtf16(out, ReadUtf8());
      }
    }
  }

  // Entered on the backslash and left behind the last character of the escape. The result is one
  // UTF-16 unit, so a code above 0xFFFF needs two \x escapes, one per surrogate.
  char16_t ReadEscape() {
    ++m_nPos;  // the backslash
    const char c = Peek(0);
    ++m_nPos;
    switch (c) {
      case 'n':
        return u'\n';
      case 'r':
        return u'\r';
      case 't':
        return u'\t';
      case 'a':
        return u'\a';
      case '\\':
        return u'\\';
      case '"':
        return u'"';
      case 'x':
      case 'X': {
        uint32_t value = 0;
        int digits = 0;
        // Takes at most four digits and stops early at the first other character: \x41G is the
        // letter A and then G, while \x00412 is A followed by the digit 2.
        for (; digits < 4; ++digits, ++m_nPos) {
          const char d = Peek(0);
          if (IsDigit(d))
            value = value * 16 + static_cast<uint32_t>(d - '0');
          else if ((d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F'))
            value = value * 16 + static_cast<uint32_t>((d | 0x20) - 'a' + 10);
          else
            break;
        }
        if (digits == 0) Fail("\\x without hexadecimal digits");
        return static_cast<char16_t>(value);
      }
      default:
        if (c >= '0' && c <= '7') {
          uint32_t value = static_cast<uint32_t>(c - '0');
          // One digit is already taken, so up to two more follow: \101 is 8 * 8 + 1 = 65, the
          // letter A.
          for (int digits = 1; digits < 3 && Peek(0) >= '0' && Peek(0) <= '7'; ++digits, ++m_nPos)
            value = value * 8 + static_cast<uint32_t>(Peek(0) - '0');
          return static_cast<char16_t>(value);
        }
        Fail(std::string("unknown escape \\") + c);
    }
  }

  // Decodes one character starting at m_nPos: C3 A9 gives (3 << 6) | 0x29 = 0xE9. The position
  // moves only after all checks pass, so Peek(i) always counts from the lead byte.
  uint32_t ReadUtf8() {
    const auto lead = static_cast<unsigned char>(m_text[m_nPos]);
    int length = 0;
    uint32_t code = 0;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      Fail("text is not UTF-8");
    }
    for (int i = 1; i < length; ++i) {
      // Peek gives a zero at the end of the text, which fails the test below, so a sequence cut
      // off there is refused.
      const auto next = static_cast<unsigned char>(Peek(static_cast<size_t>(i)));
      if ((next & 0xC0) != 0x80) Fail("text is not UTF-8");
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. E0 80 80 decodes to 0,
    // below 0x800, and is refused as overlong. Surrogates and codes above 0x10FFFF are refused
    // with it.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      Fail("text is not UTF-8");
    m_nPos += static_cast<size_t>(length);
    return code;
  }

  std::string m_strFile;
  std::string m_text;
  size_t m_nPos = 0;
  int m_nLine;
  bool m_bLineStart = true;
  const bool* m_pUtf8;
};

// Success is judged by the input stream alone. Copying an empty file sets the failure flag on
// `text`, not on `in`, so an empty script still counts as read.
std::string ReadFile(const std::string& path, bool* pOk) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  *pOk = static_cast<bool>(in) || in.eof();
  if (!in.is_open()) *pOk = false;
  return text.str();
}

// Keeps the slash, so a name can be appended directly: "res/app.rc" gives "res/", and a bare
// "app.rc" gives an empty text, leaving the name relative to the working directory.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads the statements from a stack of lexers: an #include or a #define pushes one, and tokens
// come from the top. Statements fill m_strings and m_resources, and Build turns both into the
// final list. The lexers hold a pointer to m_bUtf8, so a Parser must stay where it was
// constructed. It serves one script; the first error ends it by throwing.
class Parser {
 public:
  explicit Parser(const std::string& path) { Open(path, nullptr); }

  // A statement begins with a keyword or with a resource's name. LANGUAGE is tested first and
  // changes the language for what follows it; resources already read keep theirs.
  std::vector<Resource> Run() {
    for (Token token = Next(); token.kind != eEnd; token = Next()) {
      if (IsWord(token, "LANGUAGE")) {
        m_nLanguage = ReadLanguage();
      } else if (IsWord(token, "STRINGTABLE")) {
        ReadStringTable();
      } else if (token.kind == eIdent || token.kind == eNumber) {
        // Resolved before the type is read, so a number outside 16 bits is reported first.
        const Name name = ResourceName(token);
        const Token type = Next();
        if (IsWord(type, "VERSIONINFO")) {
          ReadVersionInfo(name, token);
        } else if (type.kind == eIdent) {
          Fail("resource type " + type.text + " is not supported", type);
        } else {
          Fail("unexpected " + Describe(type), type);
        }
      } else {
        Fail("unexpected " + Describe(token), token);
      }
    }
    return Build();
  }

 private:
  // pFrom is the #include line to blame, or null for the script itself, which has no line to point
  // at.
  void Open(const std::string& path, const Token* pFrom) {
    bool ok = false;
    std::string text = ReadFile(path, &ok);
    if (!ok) {
      if (pFrom) Fail("cannot read " + path, *pFrom);
      throw Error{path + ": cannot read the file"};
    }
    // An include that leads back to itself ends here. pFrom is not null at this point, because the
    // one call without it runs while the stack is empty.
    if (m_lexers.size() > 16) Fail("includes nested too deeply", *pFrom);
    m_lexers.emplace_back(path, std::move(text), 1, &m_bUtf8);
  }

  [[noreturn]] static void Fail(const std::string& what, const Token& at) {
    throw Error{at.file + ":" + std::to_string(at.nLine) + ": " + what};
  }

  static bool IsWord(const Token& token, const char* word) {
    return token.kind == eIdent && token.text == word;
  }
  static bool IsPunct(const Token& token, const char* punct) {
    return token.kind == ePunct && token.text == punct;
  }
  static std::string Describe(const Token& token) {
    switch (token.kind) {
      case eEnd:
        return "end of file";
      case eString:
        return "string";
      case eNumber:
        return "number " + std::to_string(token.nValue);
      default:
        return "'" + token.text + "'";
    }
  }

  // Gives the next token of the script as a whole. Directives are carried out on the way and the
  // end of an included file is passed over, so the statement methods see neither.
  Token Next() {
    if (m_bPeeked) {
      m_bPeeked = false;
      return m_peeked;
    }
    for (;;) {
      Token token = m_lexers.back().Next();
      if (token.kind == eDirective) {
        // May push an included file, whose tokens then come first. No token is held back at this
        // point, so a #define can use Peek and Next for its own body.
        Directive(token);
      } else if (token.kind == eEnd && m_lexers.size() > m_nFloor) {
        m_lexers.pop_back();
      } else {
        return token;
      }
    }
  }

  // Reads one token ahead. The reference is to m_peeked, which a later Peek overwrites, so callers
  // that need the token after parsing further copy it.
  const Token& Peek() {
    if (!m_bPeeked) {
      m_peeked = Next();
      m_bPeeked = true;
    }
    return m_peeked;
  }

  // A directive line: "#pragma ...", "#include ...", "#define NAME expression".
  void Directive(const Token& line) {
    std::istringstream words(line.text);
    std::string word;
    words >> word;
    std::string rest;
    std::getline(words, rest);
    const size_t first = rest.find_first_not_of(" \t");
    rest = first == std::string::npos ? std::string() : rest.substr(first);
    // A carriage return from a CRLF file is removed too; otherwise the closing quote or bracket of
    // an #include would not be the last character.
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
      rest.pop_back();
    if (word == "pragma") {
      // Blanks are dropped so that "code_page( 65001 )" matches as well.
      std::string compact;
      for (char c : rest)
        if (c != ' ' && c != '\t') compact += c;
      if (compact == "once") return;
      if (compact == "code_page(65001)") {
        // Stays set for the rest of the run, including files included later and the rest of a file
        // that included this one.
        m_bUtf8 = true;
        return;
      }
      if (compact.rfind("code_page(", 0) == 0) Fail("only code_page(65001) (UTF-8) is read", line);
      Fail("unknown #pragma " + rest, line);
    }
    if (word == "include") {
      if (rest.size() > 2 && rest.front() == '<' && rest.back() == '>') {
        const std::string header = rest.substr(1, rest.size() - 2);
        for (const char* known : kSystemHeaders)
          if (header == known) return;
        Fail("unknown system header " + rest, line);
      }
      if (rest.size() > 2 && rest.front() == '"' && rest.back() == '"') {
        const std::string name = rest.substr(1, rest.size() - 2);
        // A relative name is resolved from the directory of the file holding the #include, not
        // from that of the main script.
        Open(name.front() == '/' ? name : DirectoryOf(m_lexers.back().File()) + name, &line);
        return;
      }
      Fail("bad #include", line);
    }
    if (word == "define") {
      std::istringstream parts(rest);
      std::string name;
      parts >> name;
      std::string body;
      std::getline(parts, body);
      // A name with a bracket, as in F(x), would be a macro with parameters. "A (1)" passes, since
      // the blank ends the name before the bracket.
      if (name.empty() || name.find('(') != std::string::npos)
        Fail("#define takes a name and a number", line);
      const size_t floor = m_nFloor;
      // The body is evaluated at once by the normal expression code, through a lexer of its own.
      // Names in it take their present values, so redefining one later does not change this
      // result.
      m_lexers.emplace_back(m_lexers.back().File(), body, line.nLine, &m_bUtf8);
      // Raising the floor to the present depth makes Next return the end of the body. Otherwise it
      // would leave the body and read on into the lines behind the #define.
      m_nFloor = m_lexers.size();
      const long value = Expression();
      // Expression stops at the first token it cannot use. Anything but the end here is left over
      // text, as in "#define A 1 2". This call also empties the one-token lookahead before the
      // lexer is dropped.
      if (Next().kind != eEnd) Fail("#define " + name + " is not a number", line);
      m_lexers.pop_back();
      m_nFloor = floor;
      m_symbols[name] = value;
      return;
    }
    Fail("unsupported directive #" + word, line);
  }

  // All three operators rank equally and apply from left to right: 1 | 1 + 1 is (1 | 1) + 1 = 2.
  // Brackets are needed for another grouping.
  long Expression() {
    long value = Term();
    for (;;) {
      const Token& op = Peek();
      if (!IsPunct(op, "|") && !IsPunct(op, "+") && !IsPunct(op, "-")) return value;
      // Taken as a copy, because `op` refers to m_peeked and Term may read ahead.
      const std::string sign = Next().text;
      const long right = Term();
      value = sign == "|" ? (value | right) : sign == "+" ? value + right : value - right;
    }
  }

  long Term() {
    const Token token = Next();
    if (token.kind == eNumber) {
      // Only ever set here; ReadVersionValues clears it before each expression, so one L anywhere
      // in the expression is enough.
      m_bLongSeen = m_bLongSeen || token.bLong;
      return token.nValue;
    }
    // A sign applies to the next term alone: -1 + 2 is 1, and ~1 | 1 sets all bits.
    if (IsPunct(token, "~")) return ~Term();
    if (IsPunct(token, "-")) return -Term();
    if (IsPunct(token, "(")) {
      const long value = Expression();
      if (!IsPunct(Next(), ")")) Fail("missing ')'", token);
      return value;
    }
    if (token.kind == eIdent) {
      // The script's own #define wins over a built-in constant of the same name.
      auto own = m_symbols.find(token.text);
      if (own != m_symbols.end()) return own->second;
      auto builtin = kBuiltinSymbols.find(token.text);
      if (builtin != kBuiltinSymbols.end()) return builtin->second;
      Fail("unknown name " + token.text, token);
    }
    Fail("expected a number, found " + Describe(token), token);
  }

  // Called behind the LANGUAGE keyword. The sublanguage goes into the upper 6 bits and the
  // language into the lower 10: LANG_ENGLISH (9) with SUBLANG_ENGLISH_US (1) gives 0x0400 | 9 =
  // 0x0409.
  uint16_t ReadLanguage() {
    // Copied, since the expressions below overwrite the token Peek refers to.
    const Token at = Peek();
    const long primary = Expression();
    if (!IsPunct(Next(), ",")) Fail("LANGUAGE takes a language and a sublanguage", at);
    const long sub = Expression();
    if (primary < 0 || primary > 0x3FF || sub < 0 || sub > 0x3F) Fail("language out of range", at);
    return static_cast<uint16_t>((sub << 10) | primary);
  }

  void ReadStringTable() {
    // A LANGUAGE inside the table's head changes this copy only, so the statements after the table
    // keep the script's language.
    uint16_t language = m_nLanguage;
    for (;;) {
      const Token token = Next();
      if (IsWord(token, "BEGIN") || IsPunct(token, "{")) break;
      if (IsWord(token, "LANGUAGE")) {
        language = ReadLanguage();
      } else if (IsWord(token, "CHARACTERISTICS") || IsWord(token, "VERSION")) {
        // Read to get past its number; the value is not stored.
        Expression();
      } else if (token.kind == eIdent &&
                 std::find_if(std::begin(kMemoryOptions), std::end(kMemoryOptions),
                              [&](const char* option) { return token.text == option; }) !=
                     std::end(kMemoryOptions)) {
        continue;
      } else {
        Fail("expected BEGIN, found " + Describe(token), token);
      }
    }
    // Tables of the same language share one map, so their strings merge and a repeated identifier
    // is found across tables. An empty table leaves an empty map, from which Build makes nothing.
    std::map<uint16_t, std::u16string>& strings = m_strings[language];
    for (;;) {
      const Token& first = Peek();
      if (IsWord(first, "END") || IsPunct(first, "}")) {
        Next();
        return;
      }
      if (first.kind == eEnd) Fail("STRINGTABLE without END", first);
      // `first` refers to m_peeked, which Expression replaces; the copy keeps the position for the
      // messages below.
      const Token at = first;
      const long id = Expression();
      if (id < 0 || id > 0xFFFF) Fail("string identifier out of range", at);
      // The comma between identifier and text is optional.
      if (IsPunct(Peek(), ",")) Next();
      const Token text = Next();
      if (text.kind != eString) Fail("expected a string, found " + Describe(text), text);
      // Build stores the length in a 16-bit word, so a longer text would not fit its own prefix.
      if (text.wide.size() > 0xFFFF) Fail("string longer than 65535 characters", text);
      // emplace leaves an existing entry alone and reports it, so the first definition is not
      // overwritten before the error is raised.
      if (!strings.emplace(static_cast<uint16_t>(id), text.wide).second) {
        char language_hex[8];
        std::snprintf(language_hex, sizeof language_hex, "0x%04x", language);
        Fail("string " + std::to_string(id) + " defined twice for language " + language_hex, at);
      }
    }
  }

  // A resource's name: a number or a defined name gives an identifier, another word a text.
  Name ResourceName(const Token& token) const {
    // Starts out as an identifier, the default Name. An unknown word switches it to a text.
    Name name;
    long value = token.nValue;
    if (token.kind == eIdent) {
      auto own = m_symbols.find(token.text);
      auto builtin = kBuiltinSymbols.find(token.text);
      if (own != m_symbols.end()) {
        value = own->second;
      } else if (builtin != kBuiltinSymbols.end()) {
        value = builtin->second;
      } else {
        name.bIsId = false;
        // Upper-cased so that names differing only in the case of their letters are the same
        // resource. Words hold only ASCII letters, digits and underscores, so 32 is the whole
        // difference.
        for (char c : token.text)
          name.strText += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        return name;
      }
    }
    if (value < 0 || value > 0xFFFF) Fail("resource identifier out of range", token);
    name.nId = static_cast<uint16_t>(value);
    return name;
  }

  // One node of a version resource: a key, a text or binary value and child nodes.
  struct VersionNode {
    std::u16string key;
    bool bText = true;
    uint16_t nValueLength = 0;  // characters for a text, bytes for binary data
    std::vector<uint8_t> value;
    std::vector<VersionNode> children;
  };

  // "NAME VERSIONINFO" read; the fixed information, then the block of BLOCK and VALUE nodes.
  void ReadVersionInfo(const Name& name, const Token& at) {
    // The thirteen 32-bit fields at the head of a version resource. Fields the script does not set
    // stay zero; the last two have no statement and are always zero.
    uint32_t fixed[13] = {0xFEEF04BD, 0x00010000};  // signature and structure version
    enum { eFileMS = 2, eFileLS, eProductMS, eProductLS, eFlagsMask, eFlags, eOS, eType, eSubtype };
    for (;;) {
      const Token token = Next();
      if (IsWord(token, "BEGIN") || IsPunct(token, "{")) break;
      if (IsWord(token, "FILEVERSION") || IsWord(token, "PRODUCTVERSION")) {
        // Missing parts count as zero: "FILEVERSION 1,2" means 1.2.0.0. A fifth part is not taken,
        // so its comma fails as an unexpected token in the outer loop.
        uint16_t parts[4] = {};
        for (int i = 0; i < 4; ++i) {
          if (i > 0 && !IsPunct(Peek(), ",")) break;
          if (i > 0) Next();
          const Token part = Peek();
          const long value = Expression();
          if (value < 0 || value > 0xFFFF) Fail("version number out of range", part);
          parts[i] = static_cast<uint16_t>(value);
        }
        const int first = IsWord(token, "FILEVERSION") ? eFileMS : eProductMS;
        // Two parts share a field, the more significant one in the upper half: 1,2,3,4 is stored
        // as 0x00010002 and 0x00030004.
        fixed[first] = (uint32_t{parts[0]} << 16) | parts[1];
        fixed[first + 1] = (uint32_t{parts[2]} << 16) | parts[3];
      } else if (IsWord(token, "FILEFLAGSMASK") || IsWord(token, "FILEFLAGS") ||
                 IsWord(token, "FILEOS") || IsWord(token, "FILETYPE") ||
                 IsWord(token, "FILESUBTYPE")) {
        const int field = IsWord(token, "FILEFLAGSMASK") ? eFlagsMask
                          : IsWord(token, "FILEFLAGS")   ? eFlags
                          : IsWord(token, "FILEOS")      ? eOS
                          : IsWord(token, "FILETYPE")    ? eType
                                                         : eSubtype;
        // Flags are usually combined here: VS_FF_DEBUG | VS_FF_PRERELEASE is 3. The conversion
        // keeps the low 32 bits, so ~0 gives all ones.
        fixed[field] = static_cast<uint32_t>(Expression());
      } else {
        Fail("expected BEGIN, found " + Describe(token), token);
      }
    }
    VersionNode root;
    root.key = u"VS_VERSION_INFO";
    // The root's value is binary, so its length counts bytes: 13 fields of 4 make 52.
    root.bText = false;
    for (uint32_t field : fixed) PutLittleEndian(root.value, field, 4);
    root.nValueLength = static_cast<uint16_t>(root.value.size());
    // The BEGIN is already consumed; this call reads through the matching END.
    ReadVersionChildren(root);

    Resource resource;
    resource.type.nId = kTypeVersion;
    resource.name = name;
    resource.nLanguage = m_nLanguage;
    // `data` must be empty on entry, because Serialize aligns by the size of its output.
    Serialize(root, resource.data, at);
    for (const Resource& other : m_resources)
      if (other.type == resource.type && other.name == resource.name &&
          other.nLanguage == resource.nLanguage)
        Fail("VERSIONINFO defined twice for one language", at);
    m_resources.push_back(std::move(resource));
  }

  // BLOCK and VALUE statements up to END.
  void ReadVersionChildren(VersionNode& parent) {
    // Calls itself for a BLOCK, and each call consumes one END, so nesting in the script becomes
    // nesting in the tree. A BLOCK node has no value of its own and keeps length 0.
    for (;;) {
      const Token token = Next();
      if (IsWord(token, "END") || IsPunct(token, "}")) return;
      if (token.kind == eEnd) Fail("VERSIONINFO without END", token);
      const bool bBlock = IsWord(token, "BLOCK");
      if (!bBlock && !IsWord(token, "VALUE"))
        Fail("expected BLOCK, VALUE or END, found " + Describe(token), token);
      const Token key = Next();
      if (key.kind != eString) Fail("expected a key text, found " + Describe(key), key);
      VersionNode node;
      node.key = key.wide;
      if (bBlock) {
        const Token begin = Next();
        if (!IsWord(begin, "BEGIN") && !IsPunct(begin, "{"))
          Fail("expected BEGIN, found " + Describe(begin), begin);
        ReadVersionChildren(node);
      } else {
        ReadVersionValues(node, key);
      }
      // Added only once the node is complete with all its children, in the order of the script.
      parent.children.push_back(std::move(node));
    }
  }

  // The values of a VALUE: texts (each with its terminating zero; adjacent texts join), or
  // numbers (16 bits, 32 with an L suffix).
  void ReadVersionValues(VersionNode& node, const Token& at) {
    if (!IsPunct(Next(), ",")) Fail("VALUE takes a key and values", at);
    bool bTexts = false;
    bool bNumbers = false;
    std::u16string text;
    // The loop goes on while a comma follows; its condition also consumes that comma, so the next
    // round starts on a value.
    do {
      if (Peek().kind == eString) {
        bTexts = true;
        while (Peek().kind == eString) text += Next().wide;
        // Closes one comma-separated text. "1" "2", "3" becomes 1 2 0 3 0, five units in one
        // value.
        text += u'\0';
      } else {
        bNumbers = true;
        // Cleared before each number so that an L on one does not widen the next: 1, 2L is stored
        // as 01 00 and 02 00 00 00.
        m_bLongSeen = false;
        const long value = Expression();
        PutLittleEndian(node.value, static_cast<uint32_t>(value), m_bLongSeen ? 4 : 2);
      }
      // Tested after every value, because wType can describe the node only as text or as binary.
      if (bTexts && bNumbers) Fail("a VALUE holds texts or numbers, not both", at);
    } while (IsPunct(Peek(), ",") && (Next(), true));
    node.bText = bTexts;
    if (bTexts) {
      for (char16_t unit : text) PutLittleEndian(node.value, unit, 2);
      // Counts characters including the zeros, while the value holds two bytes for each. The limit
      // only keeps the cast from wrapping: a value that long makes Serialize fail on the block's
      // size.
      node.nValueLength = static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF));
    } else {
      node.nValueLength = static_cast<uint16_t>(std::min<size_t>(node.value.size(), 0xFFFF));
    }
  }

  static void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }

  // The node as stored: wLength, wValueLength, wType, the key, the value and the children,
  // each aligned to 4 bytes from the resource's start; wLength leaves out the padding behind.
  static void Serialize(const VersionNode& node, std::vector<uint8_t>& out, const Token& at) {
    auto align = [&out] {
      while (out.size() % 4 != 0) out.push_back(0);
    };
    const size_t start = out.size();
    // Room for wLength, which is known only after the children are written.
    PutLittleEndian(out, 0, 2);
    PutLittleEndian(out, node.nValueLength, 2);
    PutLittleEndian(out, node.bText ? 1 : 0, 2);
    for (char16_t unit : node.key) PutLittleEndian(out, unit, 2);
    // The key's terminating zero. For the root, 6 bytes of lengths and type plus 32 of key make
    // 38, padded to 40 before the value.
    PutLittleEndian(out, 0, 2);
    align();
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const VersionNode& child : node.children) {
      // Padding goes in front of a child, not behind it, so it counts towards the parent's length
      // but not towards that of the child before it.
      align();
      Serialize(child, out, at);
    }
    const size_t length = out.size() - start;
    if (length > 0xFFFF) Fail("version block larger than 65535 bytes", at);
    // Written low byte first, by index, since `out` may have moved its storage while growing.
    out[start] = static_cast<uint8_t>(length);
    out[start + 1] = static_cast<uint8_t>(length >> 8);
  }

  // Each language's strings as blocks of sixteen length-prefixed strings (block = id / 16 + 1),
  // with the other resources.
  std::vector<Resource> Build() const {
    // Works on a copy, so the parser's own list is not changed by adding the string blocks.
    std::vector<Resource> resources = m_resources;
    for (const auto& [language, strings] : m_strings) {
      for (auto it = strings.begin(); it != strings.end();) {
        // Identifier 17 lies in block 1, which becomes resource 2, at index 1. The highest, 65535,
        // gives resource 4096, so the name fits 16 bits.
        const unsigned block = it->first / 16u;
        Resource resource;
        resource.type.nId = kTypeString;
        resource.name.nId = static_cast<uint16_t>(block + 1);
        resource.nLanguage = language;
        for (unsigned index = 0; index < 16; ++index) {
          // All sixteen places are written even if one string is defined, because a reader finds a
          // string by counting past those before it.
          const auto found = strings.find(static_cast<uint16_t>(block * 16 + index));
          const std::u16string text = found == strings.end() ? std::u16string() : found->second;
          auto put = [&](char16_t unit) {
            resource.data.push_back(static_cast<uint8_t>(unit & 0xFF));
            resource.data.push_back(static_cast<uint8_t>(unit >> 8));
          };
          // An undefined string is a length of 0 with nothing behind it, the same bytes as one
          // defined empty.
          put(static_cast<char16_t>(text.size()));
          for (char16_t unit : text) put(unit);
        }
        // The inner loop then skips the other strings of this block, so each block is written
        // once.
        resources.push_back(std::move(resource));
        while (it != strings.end() && it->first / 16u == block) ++it;
      }
    }
    // No two entries compare equal: repeated version resources were refused and each string block
    // is made once per language. The order is therefore fully determined without a stable sort.
    std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
      if (!(a.type == b.type)) return a.type < b.type;
      if (!(a.name == b.name)) return a.name < b.name;
      return a.nLanguage < b.nLanguage;
    });
    return resources;
  }

  std::vector<Lexer> m_lexers;
  // While a #define is evaluated this equals the full depth. At 1 it keeps the main script's lexer
  // on the stack, so Next always has one to ask.
  size_t m_nFloor = 1;  // lexers below this depth are not left at their end
  bool m_bPeeked = false;
  Token m_peeked;
  // Shared by all lexers through a pointer.
  bool m_bUtf8 = false;
  uint16_t m_nLanguage = 0;  // LANG_NEUTRAL until a LANGUAGE statement
  bool m_bLongSeen = false;  // an L number in the expression read last
  std::map<std::string, long> m_symbols;
  // Ordered by identifier, which Build needs to take the strings of one block in a single run.
  std::map<uint16_t, std::map<uint16_t, std::u16string>> m_strings;  // language, id, text
  std::vector<Resource> m_resources;                                 // other than strings
};

}  // namespace

bool CompileScript(const std::string& path, std::vector<Resource>& resources, std::string& error) {
  try {
    Parser parser(path);
    // Assigned only when the whole script was read, so a failure leaves the caller's list as it
    // was. The constructor opens the file and can throw too, hence its place inside the try.
    resources = parser.Run();
    return true;
  } catch (const Error& failure) {
    error = failure.message;
    return false;
  }
}

}  // namespace rc
