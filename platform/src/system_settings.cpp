#include "system_settings.h"

#include <cstdlib>
#include <cstring>

namespace zerod {

std::optional<std::string> ReadSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

HostLanguage HostLanguageFromLang() {
  const char* lang = std::getenv("LANG");
  if (lang == nullptr) return HostLanguage::eOther;
  auto startsWith = [lang](const char* prefix) {
    return std::strncmp(lang, prefix, std::strlen(prefix)) == 0;
  };
  if (startsWith("ko")) return HostLanguage::eKorean;
  if (startsWith("ja")) return HostLanguage::eJapanese;
  if (startsWith("zh_TW") || startsWith("zh_HK")) return HostLanguage::eChineseTraditional;
  if (startsWith("zh")) return HostLanguage::eChineseSimplified;
  return HostLanguage::eOther;
}

}  // namespace zerod
