// Test helpers: temporary folders and policy files made and read by OpenSSL's and rhash's
// command-line tools, independently of the code under test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace policy_test {

inline const char kProductKey[] = "q8!Lx5#T%sPn*";

// A fresh folder below the test machine, removed at the end.
class TempDir {
 public:
  TempDir() {
    const char* machine = getenv("ZEROD_TEST_MACHINE");
    std::string pattern = std::string(machine != nullptr ? machine : "/tmp") + "/policy.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    EXPECT_FALSE(m_path.empty()) << "mkdtemp " << pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Runs a shell command; its standard output and exit status.
inline int RunShell(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

inline std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

inline uint32_t Le32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; i--) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

inline std::string PutLe32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; i++) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

inline const char kLegacy[] = " -provider legacy -provider default";

// DES key: the first 8 characters of the policy key.
inline std::string DesKeyHex(const std::string& key) {
  return Hex((key + std::string(8, '\0')).substr(0, 8));
}

// SEED key: the 13 key bytes followed by zeros up to 16.
inline std::string SeedKeyHex(const std::string& key) {
  return Hex((key + std::string(16, '\0')).substr(0, 16));
}

// `openssl enc` over a file; extra options such as -d or -nopad.
inline std::string OpenSslEnc(const std::string& dir, const std::string& cipher,
                              const std::string& keyHex, const std::string& options,
                              const std::string& input) {
  const std::string in = dir + "/oracle.in", out = dir + "/oracle.out";
  WriteBytes(in, input);
  std::string iv = cipher == "des-cbc" ? " -iv 0000000000000000" : "";
  const int status =
      RunShell("openssl enc -" + cipher + " -K " + keyHex + iv + kLegacy + " " + options + " -in " +
               Quote(in) + " -out " + Quote(out) + " 2>/dev/null");
  std::string result = status == 0 ? ReadBytes(out) : std::string();
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return status == 0 ? result : "<openssl failed>";
}

// HAS-160 of the bytes, by rhash.
inline std::string Has160(const std::string& dir, const std::string& bytes) {
  const std::string in = dir + "/oracle.has";
  WriteBytes(in, bytes);
  std::string output;
  RunShell("rhash --has160 --simple " + Quote(in), &output);
  std::filesystem::remove(in);
  return Unhex(output.substr(0, 40));
}

// The text form: upper-case hexadecimal of the DES-CBC cipher text.
inline std::string MakeTextForm(const std::string& dir, const std::string& text,
                                const std::string& key = kProductKey,
                                const std::string& options = "") {
  std::string hex;
  for (char c : Hex(OpenSslEnc(dir, "des-cbc", DesKeyHex(key), options, text))) {
    hex += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return hex;
}

// The binary form: magic, digest length, cipher length, HAS-160, SEED-ECB cipher text.
inline std::string MakeBinaryForm(const std::string& dir, const std::string& text,
                                  const std::string& key = kProductKey) {
  const std::string cipher = OpenSslEnc(dir, "seed-ecb", SeedKeyHex(key), "", text);
  return PutLe32(0xAAA00001) + PutLe32(20) + PutLe32(static_cast<uint32_t>(cipher.size())) +
         Has160(dir, cipher) + cipher;
}

// Reads a text-form file with openssl; "<refused>" when it does not decrypt.
inline std::string OpenTextForm(const std::string& dir, const std::string& file,
                                const std::string& key = kProductKey) {
  std::string bytes = OpenSslEnc(dir, "des-cbc", DesKeyHex(key), "-d", Unhex(file));
  return bytes == "<openssl failed>" ? "<refused>" : bytes;
}

// Reads a binary-form file: header, rhash digest check, openssl SEED decryption.
inline std::string OpenBinaryForm(const std::string& dir, const std::string& file,
                                  const std::string& key = kProductKey) {
  if (file.size() < 12 || Le32(file, 0) != 0xAAA00001) return "<no magic>";
  const uint32_t digestLength = Le32(file, 4), cipherLength = Le32(file, 8);
  if (12ull + digestLength + cipherLength != file.size() || digestLength != 20) {
    return "<bad lengths>";
  }
  const std::string cipher = file.substr(12 + digestLength, cipherLength);
  if (Has160(dir, cipher) != file.substr(12, 20)) return "<digest mismatch>";
  std::string bytes = OpenSslEnc(dir, "seed-ecb", SeedKeyHex(key), "-d", cipher);
  return bytes == "<openssl failed>" ? "<refused>" : bytes;
}

}  // namespace policy_test
