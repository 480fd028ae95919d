#include "tests/zerod25od/PageMethods.h"

#include <gtest/gtest.h>

CParams KeyParams(const CTestKey& key, bool bMode) {
  CParams params = {
      {"e2e_publickey", key.strE}, {"e2e_modulus", key.strN}, {"e2e_maxdigits", key.MaxDigits()}};
  if (bMode) params.push_back({"mode", "e2e"});
  return params;
}

void DefineStartup(CPluginInstance& instance, const CParams& params, bool bStart) {
  CPluginInstance* pInstance = &instance;
  instance.Page().DefineFunction("_brk_start_onload", [pInstance, params, bStart](CPage&) {
    for (const auto& [name, value] : params) {
      EXPECT_EQ(pInstance->Invoke("SetParam", {name, value}), CValue(0)) << name;
    }
    if (bStart) {
      EXPECT_EQ(pInstance->Invoke("Start"), CValue(0));
    }
  });
}
