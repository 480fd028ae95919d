// Settings of the machine the layer imitates, read from the environment at each use.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace zerod {

// The value of a setting; nullopt when it is unset.
std::optional<std::string> ReadSetting(const char* name);

// The user's language as LANG names it.
enum class HostLanguage { eKorean, eJapanese, eChineseSimplified, eChineseTraditional, eOther };
HostLanguage HostLanguageFromLang();

}  // namespace zerod
