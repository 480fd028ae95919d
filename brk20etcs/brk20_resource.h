// The plug-in's own resources in a chosen language, falling back to the user's default
// language and then to the platform's choice when the module has no table in that language.
#pragma once

#include <windows.h>

#include "foundation/KesString.h"

// The user's default language, wherever a language identifier is taken.
#define BRK20_LANG_USER_DEFAULT ((WORD)0xFFFF)

// The locked data of the resource, or null (reported). The resource handle goes to
// `phResInfo` when that is not null.
LPVOID FindResourceLang(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage,
                        HRSRC* phResInfo);

// String `uID` of the module's string table in the language, as ANSI multibyte text; its length
// in bytes. 0 and `strText` unchanged when the string is missing or empty (an identifier beyond
// the table's range also sets ERROR_RESOURCE_NAME_NOT_FOUND).
int LoadStringLang(HMODULE hModule, UINT uID, WORD wLanguage, CString& strText);
