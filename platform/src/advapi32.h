// What the file functions need of security descriptors.
#pragma once

#include <windows.h>

#include <string>

namespace zerod {

// The mandatory label ACEs of the descriptor's system ACL in descriptor-string form, e.g.
// "S:(ML;;NW;;;LW)"; empty when it has none. False (with *error) for a malformed descriptor.
bool MandatoryLabelText(PSECURITY_DESCRIPTOR descriptor, std::string* text, DWORD* error);

// The extended attribute that keeps a directory's label.
constexpr const char kLabelAttribute[] = "user.zerod.label";

}  // namespace zerod
