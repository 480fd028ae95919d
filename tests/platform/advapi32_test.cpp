#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

constexpr size_t kLabelSidSize = offsetof(SID, SubAuthority) + sizeof(DWORD);
constexpr size_t kLabelAceSize = offsetof(SYSTEM_MANDATORY_LABEL_ACE, SidStart) + kLabelSidSize;

TEST(ConvertStringSecurityDescriptor, LowLabelBecomesASelfRelativeDescriptor) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG length = 0;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "S:(ML;;NW;;;LW)", SDDL_REVISION_1, &descriptor, &length));
  ASSERT_NE(descriptor, nullptr);
  const size_t expected = sizeof(SECURITY_DESCRIPTOR_RELATIVE) + sizeof(ACL) + kLabelAceSize;
  static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) + sizeof(ACL) + kLabelAceSize == 48);
  EXPECT_EQ(length, expected);

  const auto* bytes = static_cast<const BYTE*>(descriptor);
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, bytes, sizeof header);
  EXPECT_EQ(header.Revision, SECURITY_DESCRIPTOR_REVISION);
  EXPECT_EQ(header.Control, SE_SELF_RELATIVE | SE_SACL_PRESENT);
  EXPECT_EQ(header.Owner, 0u);
  EXPECT_EQ(header.Group, 0u);
  EXPECT_EQ(header.Dacl, 0u);
  ASSERT_EQ(header.Sacl, sizeof header);

  ACL acl;
  std::memcpy(&acl, bytes + header.Sacl, sizeof acl);
  EXPECT_EQ(acl.AclRevision, ACL_REVISION);
  EXPECT_EQ(acl.AclSize, sizeof(ACL) + kLabelAceSize);
  EXPECT_EQ(acl.AceCount, 1);
  const BYTE* ace = bytes + header.Sacl + sizeof acl;
  const BYTE expectedAce[] = {
      SYSTEM_MANDATORY_LABEL_ACE_TYPE,
      0,
      static_cast<BYTE>(kLabelAceSize),
      0,  // header
      0x01,
      0,
      0,
      0,  // no write up
      1,
      1,
      0,
      0,
      0,
      0,
      0,
      16,  // S-1-16-
      0x00,
      0x10,
      0,
      0,  // 4096: low
  };
  static_assert(sizeof expectedAce == kLabelAceSize);
  EXPECT_EQ(std::memcmp(ace, expectedAce, sizeof expectedAce), 0);

  BOOL present = FALSE, defaulted = TRUE;
  PACL sacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(sacl), bytes + header.Sacl);

  // A self-relative descriptor cannot take a pointer.
  SetLastError(0);
  EXPECT_FALSE(SetSecurityDescriptorSacl(descriptor, TRUE, sacl, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  EXPECT_EQ(LocalFree(descriptor), nullptr);
}

TEST(ConvertStringSecurityDescriptor, AcceptsLabelFormsAndRefusesMalformedText) {
  struct Case {
    const char* text;
    DWORD revision;
    DWORD error;  // ERROR_SUCCESS: converted
    WORD aces;
  } cases[] = {
      {"S:(ML;;NW;;;LW)", 1, ERROR_SUCCESS, 1},
      {"S:(ML;OICI;NWNRNX;;;ME)", 1, ERROR_SUCCESS, 1},
      {"S:(ML;;0x1;;;S-1-16-12288)", 1, ERROR_SUCCESS, 1},
      {"S:PAI(ML;;NW;;;LW)(ML;;NR;;;HI)", 1, ERROR_SUCCESS, 2},
      {"S:", 1, ERROR_SUCCESS, 0},
      {"", 1, ERROR_SUCCESS, 0},
      {"S:(ML;;NW;;;LW)", 0, ERROR_UNKNOWN_REVISION, 0},
      {"S:(ML;;NW;;;LW)", 2, ERROR_UNKNOWN_REVISION, 0},
      {"S:(ML;;NW;;;LW", 1, ERROR_INVALID_PARAMETER, 0},
      {"S:(ML;;NW;;LW)", 1, ERROR_INVALID_PARAMETER, 0},
      {"S:(XX;;NW;;;LW)", 1, ERROR_INVALID_PARAMETER, 0},
      {"S:(ML;QQ;NW;;;LW)", 1, ERROR_INVALID_PARAMETER, 0},
      {"S:(ML;;WW;;;LW)", 1, ERROR_INVALID_PARAMETER, 0},
      {"S:(ML;;NW;;;ZZ)", 1, ERROR_INVALID_PARAMETER, 0},
      {"S:(ML;;NW;;;S-1-16-)", 1, ERROR_INVALID_PARAMETER, 0},
      {"S:(ML;;NW;;;LW)tail", 1, ERROR_INVALID_PARAMETER, 0},
      {"S:X(ML;;NW;;;LW)", 1, ERROR_INVALID_PARAMETER, 0},
      {"Q:(ML;;NW;;;LW)", 1, ERROR_INVALID_PARAMETER, 0},
      {"s:(ML;;NW;;;LW)", 1, ERROR_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " revision " + std::to_string(c.revision));
    PSECURITY_DESCRIPTOR descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(0x1);
    SetLastError(0);
    const BOOL converted = ConvertStringSecurityDescriptorToSecurityDescriptorA(
        c.text, c.revision, &descriptor, nullptr);
    EXPECT_EQ(converted != FALSE, c.error == ERROR_SUCCESS);
    if (!converted) {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(descriptor, reinterpret_cast<PSECURITY_DESCRIPTOR>(0x1));
      continue;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted));
    EXPECT_EQ(present != FALSE, c.text[0] != 0);
    if (present) {
      ASSERT_NE(sacl, nullptr);
      EXPECT_EQ(sacl->AceCount, c.aces);
    }
    LocalFree(descriptor);
  }
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA(nullptr, 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SecurityDescriptor, AbsoluteDescriptorTakesTheLabelAcl) {
  PSECURITY_DESCRIPTOR converted = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("S:(ML;;NW;;;LW)", 1, &converted,
                                                                   nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL label = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(converted, &present, &label, &defaulted));

  SECURITY_DESCRIPTOR descriptor;
  std::memset(&descriptor, 0xAB, sizeof descriptor);
  SetLastError(0);
  EXPECT_FALSE(InitializeSecurityDescriptor(&descriptor, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  EXPECT_EQ(descriptor.Control, 0);
  EXPECT_EQ(descriptor.Dacl, nullptr);
  ASSERT_TRUE(GetSecurityDescriptorSacl(&descriptor, &present, &label, &defaulted));
  EXPECT_FALSE(present);

  ASSERT_TRUE(SetSecurityDescriptorSacl(&descriptor, TRUE, label, FALSE));
  PACL got = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(&descriptor, &present, &got, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  EXPECT_EQ(got, label);
  ASSERT_TRUE(SetSecurityDescriptorSacl(&descriptor, TRUE, label, TRUE));
  ASSERT_TRUE(GetSecurityDescriptorSacl(&descriptor, &present, &got, &defaulted));
  EXPECT_TRUE(defaulted);
  ASSERT_TRUE(SetSecurityDescriptorSacl(&descriptor, FALSE, nullptr, FALSE));
  ASSERT_TRUE(GetSecurityDescriptorSacl(&descriptor, &present, &got, &defaulted));
  EXPECT_FALSE(present);

  descriptor.Revision = 2;
  SetLastError(0);
  EXPECT_FALSE(GetSecurityDescriptorSacl(&descriptor, &present, &got, &defaulted));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
  EXPECT_FALSE(SetSecurityDescriptorSacl(&descriptor, TRUE, label, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
  LocalFree(converted);
}

}  // namespace
