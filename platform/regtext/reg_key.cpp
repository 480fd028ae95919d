#include "platform/regtext/reg_key.h"

#include <algorithm>

namespace zerod::registry {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool NameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

Key* Key::FindSubkey(std::string_view name) const {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), name,
                             [](const std::unique_ptr<Key>& key, std::string_view n) {
                               return NameLess(key->strName, n);
                             });
  return it != subkeys.end() && NamesEqual((*it)->strName, name) ? it->get() : nullptr;
}

Value* Key::FindValue(std::string_view name) {
  for (Value& value : values)
    if (NamesEqual(value.strName, name)) return &value;
  return nullptr;
}

Key* Key::AddSubkey(std::string_view name, uint64_t id, uint64_t lastWrite) {
  auto key = std::make_unique<Key>();
  key->strName = name;
  key->nId = id;
  key->nLastWrite = lastWrite;
  auto it = std::lower_bound(
      subkeys.begin(), subkeys.end(), name,
      [](const std::unique_ptr<Key>& k, std::string_view n) { return NameLess(k->strName, n); });
  return subkeys.insert(it, std::move(key))->get();
}

void Key::RemoveSubkey(const Key* subkey) {
  subkeys.erase(
      std::remove_if(subkeys.begin(), subkeys.end(),
                     [subkey](const std::unique_ptr<Key>& k) { return k.get() == subkey; }),
      subkeys.end());
}

}  // namespace zerod::registry
