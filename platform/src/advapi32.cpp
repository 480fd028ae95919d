// The built-in advapi32: security descriptors with a mandatory label in their system ACL.
#include "advapi32.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace zerod {
namespace {

struct NamedValue {
  const char* name;
  DWORD value;
};

const NamedValue kAceFlags[] = {{"OI", OBJECT_INHERIT_ACE},
                                {"CI", CONTAINER_INHERIT_ACE},
                                {"NP", NO_PROPAGATE_INHERIT_ACE},
                                {"IO", INHERIT_ONLY_ACE},
                                {"ID", INHERITED_ACE}};
const NamedValue kLabelRights[] = {{"NW", SYSTEM_MANDATORY_LABEL_NO_WRITE_UP},
                                   {"NR", SYSTEM_MANDATORY_LABEL_NO_READ_UP},
                                   {"NX", SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP}};
const NamedValue kLabelSids[] = {{"LW", SECURITY_MANDATORY_LOW_RID},
                                 {"ME", SECURITY_MANDATORY_MEDIUM_RID},
                                 {"MP", SECURITY_MANDATORY_MEDIUM_PLUS_RID},
                                 {"HI", SECURITY_MANDATORY_HIGH_RID},
                                 {"SI", SECURITY_MANDATORY_SYSTEM_RID}};
const NamedValue kSaclFlags[] = {
    {"P", SE_SACL_PROTECTED}, {"AI", SE_SACL_AUTO_INHERITED}, {"AR", SE_SACL_AUTO_INHERIT_REQ}};

constexpr BYTE kMandatoryLabelAuthority[6] = {0, 0, 0, 0, 0, 16};
constexpr size_t kLabelSidSize = offsetof(SID, SubAuthority) + sizeof(DWORD);
constexpr size_t kLabelAceSize = offsetof(SYSTEM_MANDATORY_LABEL_ACE, SidStart) + kLabelSidSize;

struct LabelAce {
  BYTE flags;
  ACCESS_MASK mask;
  DWORD rid;
};

// Reads one of `names` at `text`, moving past it.
bool ReadName(const char*& text, const NamedValue* names, size_t count, DWORD* value) {
  for (size_t i = 0; i < count; ++i) {
    const size_t length = std::strlen(names[i].name);
    if (std::strncmp(text, names[i].name, length) == 0) {
      text += length;
      *value = names[i].value;
      return true;
    }
  }
  return false;
}

// Reads a number ("0x..." hexadecimal or decimal) up to the next ';' or ')'.
bool ReadNumber(const char*& text, DWORD* value) {
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  char* end = nullptr;
  const unsigned long number = std::strtoul(text, &end, 0);
  if (end == text || number > 0xFFFFFFFFul) return false;
  text = end;
  *value = static_cast<DWORD>(number);
  return true;
}

// "(ML;flags;rights;;;sid)"
bool ReadLabelAce(const char*& text, LabelAce* ace) {
  if (std::strncmp(text, "(ML;", 4) != 0) return false;
  text += 4;
  DWORD value = 0;
  ace->flags = 0;
  while (*text != ';') {
    if (!ReadName(text, kAceFlags, std::size(kAceFlags), &value)) return false;
    ace->flags |= static_cast<BYTE>(value);
  }
  ++text;
  ace->mask = 0;
  if (std::strncmp(text, "0x", 2) == 0 || std::strncmp(text, "0X", 2) == 0) {
    if (!ReadNumber(text, &ace->mask)) return false;
  } else {
    while (*text != ';') {
      if (!ReadName(text, kLabelRights, std::size(kLabelRights), &value)) return false;
      ace->mask |= value;
    }
  }
  if (std::strncmp(text, ";;;", 3) != 0) return false;  // no object types
  text += 3;
  if (std::strncmp(text, "S-1-16-", 7) == 0) {
    text += 7;
    if (!ReadNumber(text, &ace->rid)) return false;
  } else if (!ReadName(text, kLabelSids, std::size(kLabelSids), &ace->rid)) {
    return false;
  }
  return *text++ == ')';
}

// Parses "S:flags(ace)(ace)..." (or nothing at all).
bool ParseDescriptorString(const char* text, bool* hasSacl, WORD* control,
                           std::vector<LabelAce>* aces) {
  *hasSacl = false;
  *control = 0;
  if (!*text) return true;
  if (std::strncmp(text, "S:", 2) != 0) return false;
  text += 2;
  *hasSacl = true;
  DWORD flag = 0;
  while (*text && *text != '(') {
    if (!ReadName(text, kSaclFlags, std::size(kSaclFlags), &flag)) return false;
    *control |= static_cast<WORD>(flag);
  }
  while (*text) {
    LabelAce ace;
    if (!ReadLabelAce(text, &ace)) return false;
    aces->push_back(ace);
  }
  return true;
}

void WriteLabelAce(BYTE* at, const LabelAce& ace) {
  SYSTEM_MANDATORY_LABEL_ACE header = {};
  header.Header.AceType = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
  header.Header.AceFlags = ace.flags;
  header.Header.AceSize = static_cast<WORD>(kLabelAceSize);
  header.Mask = ace.mask;
  std::memcpy(at, &header, offsetof(SYSTEM_MANDATORY_LABEL_ACE, SidStart));
  BYTE* sid = at + offsetof(SYSTEM_MANDATORY_LABEL_ACE, SidStart);
  sid[0] = 1;  // revision
  sid[1] = 1;  // one sub-authority
  std::memcpy(sid + 2, kMandatoryLabelAuthority, sizeof kMandatoryLabelAuthority);
  std::memcpy(sid + offsetof(SID, SubAuthority), &ace.rid, sizeof ace.rid);
}

bool CheckRevision(PSECURITY_DESCRIPTOR descriptor) {
  if (!descriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (static_cast<const BYTE*>(descriptor)[0] != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return false;
  }
  return true;
}

WORD ControlOf(PSECURITY_DESCRIPTOR descriptor) {
  WORD control;
  std::memcpy(&control, static_cast<const BYTE*>(descriptor) + 2, sizeof control);
  return control;
}

// The system ACL of a descriptor in either form, or null.
const ACL* SaclOf(PSECURITY_DESCRIPTOR descriptor) {
  const WORD control = ControlOf(descriptor);
  if (!(control & SE_SACL_PRESENT)) return nullptr;
  if (control & SE_SELF_RELATIVE) {
    const auto* relative = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
    return relative->Sacl
               ? reinterpret_cast<const ACL*>(static_cast<const BYTE*>(descriptor) + relative->Sacl)
               : nullptr;
  }
  return static_cast<const SECURITY_DESCRIPTOR*>(descriptor)->Sacl;
}

std::string NameOf(const NamedValue* names, size_t count, DWORD value) {
  for (size_t i = 0; i < count; ++i)
    if (names[i].value == value) return names[i].name;
  return std::string();
}

}  // namespace

bool MandatoryLabelText(PSECURITY_DESCRIPTOR descriptor, std::string* text, DWORD* error) {
  text->clear();
  *error = ERROR_INVALID_SECURITY_DESCR;
  if (!descriptor || static_cast<const BYTE*>(descriptor)[0] != SECURITY_DESCRIPTOR_REVISION)
    return false;
  const ACL* acl = SaclOf(descriptor);
  if (!acl) return true;
  *error = ERROR_INVALID_ACL;
  if (acl->AclRevision < 2 || acl->AclRevision > 4 || acl->AclSize < sizeof(ACL)) return false;
  const BYTE* base = reinterpret_cast<const BYTE*>(acl);
  size_t at = sizeof(ACL);
  std::string aces;
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER header;
    if (acl->AclSize - at < sizeof header) return false;
    std::memcpy(&header, base + at, sizeof header);
    if (header.AceSize < sizeof header || header.AceSize > acl->AclSize - at) return false;
    if (header.AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
      if (header.AceSize < kLabelAceSize) return false;
      const BYTE* sid = base + at + offsetof(SYSTEM_MANDATORY_LABEL_ACE, SidStart);
      if (sid[0] != 1 || sid[1] != 1 ||
          std::memcmp(sid + 2, kMandatoryLabelAuthority, sizeof kMandatoryLabelAuthority) != 0)
        return false;
      ACCESS_MASK mask;
      DWORD rid;
      std::memcpy(&mask, base + at + offsetof(SYSTEM_MANDATORY_LABEL_ACE, Mask), sizeof mask);
      std::memcpy(&rid, sid + offsetof(SID, SubAuthority), sizeof rid);
      std::string flags;
      for (const NamedValue& flag : kAceFlags)
        if (header.AceFlags & flag.value) flags += flag.name;
      std::string rights;
      for (const NamedValue& right : kLabelRights)
        if (mask & right.value) rights += right.name;
      if (mask & ~DWORD{7}) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(mask));
        rights = hex;
      }
      std::string sidName = NameOf(kLabelSids, std::size(kLabelSids), rid);
      if (sidName.empty()) sidName = "S-1-16-" + std::to_string(rid);
      aces += "(ML;" + flags + ";" + rights + ";;;" + sidName + ")";
    }
    at += header.AceSize;
  }
  if (!aces.empty()) *text = "S:" + aces;
  return true;
}

}  // namespace zerod

ZEROD_WINAPI BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(
    LPCSTR stringDescriptor, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG length) {
  if (!stringDescriptor || !descriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (revision != SDDL_REVISION_1) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  bool hasSacl = false;
  WORD control = 0;
  std::vector<zerod::LabelAce> aces;
  if (!zerod::ParseDescriptorString(stringDescriptor, &hasSacl, &control, &aces)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t aclSize = hasSacl ? sizeof(ACL) + aces.size() * zerod::kLabelAceSize : 0;
  const size_t total = sizeof(SECURITY_DESCRIPTOR_RELATIVE) + aclSize;
  if (aclSize > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, total));
  if (!block) return FALSE;  // LocalAlloc set the error

  SECURITY_DESCRIPTOR_RELATIVE header = {};
  header.Revision = SECURITY_DESCRIPTOR_REVISION;
  header.Control = static_cast<WORD>(SE_SELF_RELATIVE | control);
  if (hasSacl) {
    header.Control |= SE_SACL_PRESENT;
    header.Sacl = sizeof header;
    ACL acl = {};
    acl.AclRevision = ACL_REVISION;
    acl.AclSize = static_cast<WORD>(aclSize);
    acl.AceCount = static_cast<WORD>(aces.size());
    std::memcpy(block + header.Sacl, &acl, sizeof acl);
    BYTE* at = block + header.Sacl + sizeof acl;
    for (const zerod::LabelAce& ace : aces) {
      zerod::WriteLabelAce(at, ace);
      at += zerod::kLabelAceSize;
    }
  }
  std::memcpy(block, &header, sizeof header);
  *descriptor = block;
  if (length) *length = static_cast<ULONG>(total);
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor,
                                                   LPBOOL saclPresent, PACL* sacl,
                                                   LPBOOL saclDefaulted) {
  if (!zerod::CheckRevision(descriptor)) return FALSE;
  if (!saclPresent || !sacl || !saclDefaulted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const WORD control = zerod::ControlOf(descriptor);
  *saclPresent = (control & SE_SACL_PRESENT) ? TRUE : FALSE;
  if (*saclPresent) {
    *sacl = const_cast<PACL>(zerod::SaclOf(descriptor));
    *saclDefaulted = (control & SE_SACL_DEFAULTED) ? TRUE : FALSE;
  }
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor,
                                                      DWORD revision) {
  if (!descriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  auto* absolute = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  *absolute = SECURITY_DESCRIPTOR{};
  absolute->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor,
                                                   BOOL saclPresent, PACL sacl,
                                                   BOOL saclDefaulted) {
  if (!zerod::CheckRevision(descriptor)) return FALSE;
  auto* absolute = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (absolute->Control & SE_SELF_RELATIVE) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  absolute->Control &= static_cast<WORD>(~(SE_SACL_PRESENT | SE_SACL_DEFAULTED));
  absolute->Sacl = nullptr;
  if (saclPresent) {
    absolute->Control |= SE_SACL_PRESENT;
    absolute->Sacl = sacl;
    if (saclDefaulted) absolute->Control |= SE_SACL_DEFAULTED;
  }
  return TRUE;
}
