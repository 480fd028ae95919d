// zerod25od-reg run as a real process on the test's store, checked against the registry API.
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/ToolRun.h"
#include "tests/platform/registry_fixture.h"

namespace {

using zerod_testing::ToolRun;

// Runs the tool with the arguments, giving it input on standard input.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "") {
  // The fallback is the relative path "bin", so without ZEROD_TEST_BIN the tool is looked up from
  // the directory the tests are started in.
  const char* bin = getenv("ZEROD_TEST_BIN");
  const std::string tool = std::string(bin != nullptr ? bin : "bin") + "/zerod25od-reg";
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function returning
  // void and this one returns the run.
  EXPECT_EQ(access(tool.c_str(), X_OK), 0) << tool << " is missing: build zerod25od-reg";
  const ToolRun run = zerod_testing::RunProgram(tool, args, input);
  // A status of -1 is kept apart from the exit statuses the tests expect: 0 for success, 1 for a
  // failed or refused operation, 2 for a usage error.
  EXPECT_NE(run.status, -1) << run.err;
  return run;
}

// Mostly compared with the whole of standard output, so a test that expects kDone also shows that
// no question was printed before it.
const char kDone[] = "The operation completed successfully.\n";
const char kNotFound[] =
    "ERROR: The system was unable to find the specified registry key or value.\n";

using RegistryToolTest = RegistryFixture;

TEST_F(RegistryToolTest, HelpAndUsageErrors) {
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("zerod25od-reg add KEY [/v NAME | /ve]"), std::string::npos);
  EXPECT_EQ(RunTool({"query", "/?"}).status, 0);

  // Each row breaks one rule. For example, /d comes without /v or /ve, "12x" has a character left
  // over after the number, 0x100000000 is one more than a DWORD can hold, "abc" has an odd number
  // of hex digits, and "delete HKLM" names a whole hive. The empty first row runs the tool with no
  // arguments.
  const std::vector<std::vector<std::string>> usageErrors = {
      {},
      {"frob", "HKLM"},
      {"query"},
      {"query", "HKCR\\Software"},
      {"query", "HKLM\\SOFTWARE", "/x"},
      {"query", "HKLM\\SOFTWARE", "/s", "/v", "x"},
      {"add", "HKLM\\SOFTWARE\\X", "/d", "data"},
      {"add", "HKLM\\SOFTWARE\\X", "/v", "n", "/t", "REG_DWORD", "/d", "12x"},
      {"add", "HKLM\\SOFTWARE\\X", "/v", "n", "/t", "REG_DWORD", "/d", "0x100000000"},
      {"add", "HKLM\\SOFTWARE\\X", "/v", "n", "/t", "REG_BINARY", "/d", "abc"},
      {"add", "HKLM\\SOFTWARE\\X", "/v", "n", "/t", "REG_FOO"},
      {"delete", "HKLM", "/f"},
      {"export", "HKCR\\Software"},
      {"export", "HKLM", "a.reg", "b.reg"},
      {"import"},
      {"import", "a.reg", "b.reg"},
  };
  for (const auto& args : usageErrors) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "(none)" : args[0]) << " " << run.err;
    // rfind with position 0 can match only at the start, so this is a prefix test: the message
    // must begin with the tool's name.
    EXPECT_EQ(run.err.rfind("zerod25od-reg: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Try 'zerod25od-reg --help'"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Here the option stands where a command would. Only the status and the prefix are checked, not
  // the --help hint.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--path", "x"}}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err.rfind("zerod25od-reg: ", 0), 0u) << run.err;
  }
  const ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zerod25od-reg 2.", 0), 0u) << version.out;
  // Nothing was written by the refused commands.
  HKEY hKey = nullptr;
  // SOFTWARE\X is the key the refused add rows name. Its absence shows that a bad type, number or
  // hex string is rejected before the key is created.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, KEY_READ, &hKey),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryToolTest, AddWritesWhatTheApiReadsAndQueryPrintsLikeRegExe) {
  const std::string key = "HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5";
  // There is no /t here; the API check below expects the value to be stored as REG_SZ.
  EXPECT_EQ(RunTool({"add", key, "/v", "InstallPath", "/d", "C:\\Program Files\\Kestor", "/f"}).out,
            kDone);
  // The long root name must reach the same key as HKLM. There is no /f and no input, which works
  // because a value that does not exist yet raises no question.
  EXPECT_EQ(RunTool({"add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5", "/v",
                     "Count", "/t", "REG_DWORD", "/d", "42"})
                .status,
            0);
  // Type names are accepted in any case, and DWORD data may be decimal, like 42 above, or
  // hexadecimal with 0x.
  EXPECT_EQ(RunTool({"add", key, "/v", "Mask", "/t", "reg_dword", "/d", "0xFF00"}).status, 0);
  EXPECT_EQ(RunTool({"add", key, "/ve", "/d", "default text"}).status, 0);
  EXPECT_EQ(RunTool({"add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10"}).status, 0);
  // Without /v or /ve, add creates just the key.
  EXPECT_EQ(RunTool({"add", key + "\\Sub"}).status, 0);

  HKEY hKey = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestor\\VRT\\Brennick 2.5", 0, KEY_READ, &hKey),
      ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(QueryValue(hKey, "InstallPath", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The stored data includes the terminating NUL: 23 characters of path plus one make 24. The
  // explicit length keeps that NUL, which a plain literal would drop from the std::string.
  EXPECT_EQ(data, std::string("C:\\Program Files\\Kestor\0", 24));
  ASSERT_EQ(QueryValue(hKey, "Count", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  // 42 is 0x2a, stored as four bytes with the lowest first.
  EXPECT_EQ(data, std::string("\x2a\0\0\0", 4));
  ASSERT_EQ(QueryValue(hKey, "Blob", &type, &data), ERROR_SUCCESS);
  // The data begins with a zero byte, so without the length 3 the expected string would be empty.
  EXPECT_EQ(data, std::string("\x00\xff\x10", 3));
  RegCloseKey(hKey);

  // The lookup ignores case. The heading repeats the key as typed, with only the root expanded to
  // its full name, while the value name is printed as stored: "installpath" comes back as
  // InstallPath.
  const ToolRun one =
      RunTool({"query", "hklm\\software\\kestor\\vrt\\brennick 2.5", "/v", "installpath"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out,
            "\nHKEY_LOCAL_MACHINE\\software\\kestor\\vrt\\brennick 2.5\n"
            "    InstallPath    REG_SZ    C:\\Program Files\\Kestor\n\n");

  // Values come in the order they were added, not sorted, so (Default) is fourth. The decimal 42
  // prints as 0x2a and the blob in upper case. Direct subkeys follow as bare paths after a blank
  // line.
  const ToolRun all = RunTool({"query", key});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5\n"
            "    InstallPath    REG_SZ    C:\\Program Files\\Kestor\n"
            "    Count    REG_DWORD    0x2a\n"
            "    Mask    REG_DWORD    0xff00\n"
            "    (Default)    REG_SZ    default text\n"
            "    Blob    REG_BINARY    00FF10\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5\\Sub\n\n");

  // With /s a key comes before its subkeys, and each block opens with a blank line. Kestor and VRT
  // hold no values but still get their heading.
  const ToolRun tree = RunTool({"query", "HKLM\\SOFTWARE\\Kestor", "/s"});
  EXPECT_EQ(tree.status, 0);
  EXPECT_EQ(tree.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kestor\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kestor\\VRT\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5\n"
            "    InstallPath    REG_SZ    C:\\Program Files\\Kestor\n"
            "    Count    REG_DWORD    0x2a\n"
            "    Mask    REG_DWORD    0xff00\n"
            "    (Default)    REG_SZ    default text\n"
            "    Blob    REG_BINARY    00FF10\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5\\Sub\n\n");

  // An unset default value of an existing key is reported as a placeholder with status 0, unlike
  // the missing named value below, which is an error with status 1.
  const ToolRun unset = RunTool({"query", key + "\\Sub", "/ve"});
  EXPECT_EQ(unset.status, 0);
  EXPECT_NE(unset.out.find("    (Default)    REG_SZ    (value not set)\n"), std::string::npos);

  const ToolRun missing = RunTool({"query", key, "/v", "Nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, kNotFound);
  EXPECT_EQ(RunTool({"query", "HKCU\\Software\\Kestor"}).status, 1);  // the other hive
}

TEST_F(RegistryToolTest, OverwriteAndDeleteAskUnlessForced) {
  const std::string key = "HKCU\\Software\\Ask";
  ASSERT_EQ(RunTool({"add", key, "/v", "v", "/d", "one"}).status, 0);
  // The question goes to standard output, so the text is searched for rather than compared whole.
  const ToolRun refused = RunTool({"add", key, "/v", "v", "/d", "two"}, "no\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Value v exists, overwrite (Yes/No)? "), std::string::npos);
  EXPECT_EQ(RunTool({"add", key, "/v", "v", "/d", "two"}).status, 1);  // no answer is no
  EXPECT_NE(RunTool({"query", key, "/v", "v"}).out.find("REG_SZ    one\n"), std::string::npos);
  EXPECT_EQ(RunTool({"add", key, "/v", "v", "/d", "two"}, "yes\n").status, 0);
  EXPECT_NE(RunTool({"query", key, "/v", "v"}).out.find("REG_SZ    two\n"), std::string::npos);

  EXPECT_EQ(RunTool({"delete", key, "/v", "v"}, "n\n").status, 1);
  // This succeeds only if the "n" above left the value in place. /f then skips the question.
  EXPECT_EQ(RunTool({"delete", key, "/v", "v", "/f"}).out, kDone);
  // /f suppresses the question, not the check that the value exists.
  EXPECT_EQ(RunTool({"delete", key, "/v", "v", "/f"}).err, kNotFound);

  // One add creates the missing keys A and B on the way to C. With D beside B, the delete below
  // has to remove a branching tree, not a single key.
  ASSERT_EQ(RunTool({"add", key + "\\A\\B\\C", "/v", "x", "/d", "1"}).status, 0);
  ASSERT_EQ(RunTool({"add", key + "\\A\\D"}).status, 0);
  // An empty line counts as no, just as the end of input does.
  EXPECT_EQ(RunTool({"delete", key}, "\n").status, 1);
  const ToolRun deleted = RunTool({"delete", key, "/f"});
  EXPECT_EQ(deleted.status, 0);
  EXPECT_EQ(deleted.out, kDone);
  HKEY hKey = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ask", 0, KEY_READ, &hKey),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER, "Software"), std::vector<std::string>{});
  const ToolRun again = RunTool({"delete", key, "/f"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, kNotFound);
}

TEST_F(RegistryToolTest, DeniedMachineWritesAreReported) {
  // The variable is set in this process for the tool to inherit, and it applies to the runs that
  // follow in this test.
  setenv("ZEROD_REGISTRY_DENY_HKLM_WRITE", "1", 1);
  const ToolRun denied = RunTool({"add", "HKLM\\SOFTWARE\\Kestor", "/v", "v", "/d", "x", "/f"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err, "ERROR: Access is denied.\n");
  // The denial covers only writes to HKLM: writing to HKCU and reading HKLM still succeed.
  EXPECT_EQ(RunTool({"add", "HKCU\\Software\\Kestor", "/v", "v", "/d", "x", "/f"}).status, 0);
  EXPECT_EQ(RunTool({"query", "HKLM\\SOFTWARE"}).status, 0);
}

// Key paths written with slashes name the same keys; --path names the store in use.
TEST_F(RegistryToolTest, SlashesInKeyPathsAndThePathOfTheStore) {
  // Slashes are converted in the key path only; the backslashes in the data must come back
  // unchanged.
  ASSERT_EQ(RunTool({"add", "HKLM/SOFTWARE/Kestor/VRT/Brennick 2.5", "/v", "InstallPath", "/d",
                     "C:\\Program Files\\Brennick", "/f"})
                .status,
            0);
  const ToolRun query = RunTool({"query", "HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5", "/v", "InstallPath"});
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_NE(query.out.find("C:\\Program Files\\Brennick"), std::string::npos) << query.out;
  HKEY hKey = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestor\\VRT\\Brennick 2.5", 0, KEY_READ, &hKey),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
  // A trailing slash is ignored, and the delete takes VRT and its subkey along with kestor.
  EXPECT_EQ(RunTool({"delete", "hklm/software/kestor/", "/f"}).status, 0);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestor", 0, KEY_READ, &hKey),
            ERROR_FILE_NOT_FOUND);

  const ToolRun path = RunTool({"--path"});
  EXPECT_EQ(path.status, 0);
  const char* dir = getenv("ZEROD_REGISTRY_DIR");
  // ASSERT stops the test here, because building a std::string from a null pointer is undefined.
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(path.out, std::string(dir) + "\n");
}

// export writes reg.exe's text (UTF-8, or UTF-16LE with CRLF as reg.exe does), import reads it
// back into another store, with regedit's deletions; a bad file imports nothing.
TEST_F(RegistryToolTest, ExportAndImportRegFiles) {
  HKEY hKey = CreateKey(HKEY_CURRENT_USER, "Software\\Kestor\\VRT");
  // The data holds both backslashes and quotes, the characters that the export has to escape.
  ASSERT_EQ(SetString(hKey, "InstallPath", "C:\\Kestor \"VRT\""), ERROR_SUCCESS);
  const DWORD level = 7;
  ASSERT_EQ(RegSetValueExA(hKey, "Level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), 4),
            ERROR_SUCCESS);
  // The size 4 is the three characters of %A% plus the NUL. The export writes the text as
  // UTF-16LE, so these become the eight bytes 25,00,41,00,25,00,00,00.
  ASSERT_EQ(RegSetValueExA(hKey, "Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%A%"), 4),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, "Software\\Kestor\\VRT\\Sub"));
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Machine"));

  const std::string expected =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Kestor]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Kestor\\VRT]\n"
      "\"InstallPath\"=\"C:\\\\Kestor \\\"VRT\\\"\"\n"
      "\"Level\"=dword:00000007\n"
      "\"Path\"=hex(2):25,00,41,00,25,00,00,00\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Kestor\\VRT\\Sub]\n"
      "\n";
  // The key as the store spells it, whatever the spelling asked for.
  const ToolRun toOut = RunTool({"export", "hkcu/SOFTWARE/kestor"});
  EXPECT_EQ(toOut.status, 0) << toOut.err;
  EXPECT_EQ(toOut.out, expected);

  const std::string file = Directory() + "/kestor.reg";
  const std::string wide = Directory() + "/kestor-utf16.reg";
  EXPECT_EQ(RunTool({"export", "HKCU\\Software\\Kestor", file}).out, kDone);
  EXPECT_EQ(ReadFile(file), expected);
  EXPECT_EQ(RunTool({"export", "HKCU\\Software\\Kestor", wide, "/utf16"}).status, 0);
  std::string utf16 = "\xFF\xFE";
  // Builds the expected UTF-16LE file after its byte order mark: each character gets a zero high
  // byte, which is right because the text is all ASCII, and each newline gets a carriage return
  // first. "0\n" becomes 30 00 0D 00 0A 00.
  for (char c : expected) {
    if (c == '\n') utf16 += std::string("\r\0", 2);
    utf16 += std::string{c, '\0'};
  }
  EXPECT_EQ(ReadFile(wide), utf16);
  // An existing file is kept unless the answer is yes or /y.
  EXPECT_EQ(RunTool({"export", "HKLM", file}, "n\n").status, 1);
  EXPECT_EQ(ReadFile(file), expected);
  EXPECT_EQ(RunTool({"export", "HKLM", file, "/y"}).status, 0);
  EXPECT_NE(ReadFile(file).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Machine]\n"), std::string::npos);
  // Without KEY: both hives.
  const ToolRun all = RunTool({"export"});
  EXPECT_NE(all.out.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Machine]\n"), std::string::npos);
  EXPECT_NE(all.out.find("[HKEY_CURRENT_USER\\Software\\Kestor\\VRT\\Sub]\n"), std::string::npos);
  EXPECT_EQ(RunTool({"export", "HKCU\\Software\\Missing"}).err, kNotFound);

  // Into a fresh store: the UTF-16 file gives the same keys and values.
  const std::string other = Directory() + "/other";
  // Copied into a string because setenv may invalidate the pointer getenv returned; the last line
  // of the test restores it.
  const std::string previous = getenv("ZEROD_REGISTRY_DIR");
  // Both the tool and the API calls in this process follow the variable, so from here on the
  // checks look at the new store and not at the keys created above.
  setenv("ZEROD_REGISTRY_DIR", other.c_str(), 1);
  EXPECT_EQ(RunTool({"import", wide}).out, kDone);
  // Equality with the same text shows that escapes, value types and the empty Sub key all survive
  // the round trip.
  EXPECT_EQ(RunTool({"export", "HKCU\\Software\\Kestor"}).out, expected);

  // Deletions, and a file from standard input.
  const std::string edits =
      "Windows Registry Editor Version 5.00\n\n"
      "[-HKEY_CURRENT_USER\\Software\\Kestor\\VRT\\Sub]\n"
      "[-HKEY_CURRENT_USER\\Software\\Never]\n"
      "[HKEY_CURRENT_USER\\Software\\Kestor\\VRT]\n"
      "\"Level\"=-\n"
      "\"Missing\"=-\n"
      "\"New\"=hex:01,02\n";
  // Deleting the key Never and the value Missing, neither of which exists, is not an error: the
  // import still succeeds.
  EXPECT_EQ(RunTool({"import", "-"}, edits).out, kDone);
  EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER, "Software\\Kestor\\VRT"), std::vector<std::string>{});
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kestor\\VRT", 0, KEY_READ, &hKey),
            ERROR_SUCCESS);
  std::string data;
  EXPECT_EQ(QueryValue(hKey, "Level", nullptr, &data), ERROR_FILE_NOT_FOUND);
  DWORD type = 0;
  EXPECT_EQ(QueryValue(hKey, "New", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(data, "\x01\x02");
  RegCloseKey(hKey);

  // A bad line anywhere: exit 1, the line named, nothing written (not even the keys before it).
  const std::string bad =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\First]\n"
      "\"v\"=\"1\"\n\n"
      "[HKEY_CURRENT_USER\\Software\\Second]\n"
      "\"v\"=dword:xyz\n";
  WriteFile(file, bad);
  const ToolRun refused = RunTool({"import", file});
  EXPECT_EQ(refused.status, 1);
  // The count includes the header and blank lines: header 1, First 3, its value 4, Second 6, the
  // bad dword 7.
  EXPECT_NE(refused.err.find("line 7: dword: needs 1 to 8 hexadecimal digits"), std::string::npos)
      << refused.err;
  // First is valid and stands before the bad line, so its absence shows that the whole file is
  // parsed before anything is written.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\First", 0, KEY_READ, &hKey),
            ERROR_FILE_NOT_FOUND);
  const ToolRun missing = RunTool({"import", Directory() + "/none.reg"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Cannot read"), std::string::npos) << missing.err;
  setenv("ZEROD_REGISTRY_DIR", previous.c_str(), 1);
}

}  // namespace
