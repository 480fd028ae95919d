// Messages to the user as skinned pages of the update platform: the notification library
// glxnoti.dll (three exports) shows a page that lies in the skin library skinmsg.dll beside it.
// The loader is process-wide; with modal shows the library is loaded for one show only.
#pragma once

#include <cstddef>

#include <windows.h>

// The record handed to "glxnoti_show_a": 824 bytes on every target, zero-filled before use,
// texts zero-terminated and cut to 259 characters.
struct NotifyRecord {
  DWORD dwKind;              // kNotifyRecordKind
  DWORD dwOwnerWindow;       // the owner window handle, as 32 bits (HandleToULong)
  char szPageUrl[MAX_PATH];  // "res://<updater dir>\skinmsg.dll/msg_<lang>.html"
  BYTE reserved1[8];
  DWORD dwDisplayMode;  // kNotifyDisplayModal
  DWORD reserved2;
  char szText[MAX_PATH];  // the message
  BYTE reserved3[MAX_PATH];
  DWORD dwStyle;  // message-box style flags (MB_ICONEXCLAMATION, ...)
  BYTE reserved4[16];
};

constexpr DWORD kNotifyRecordKind = 3;
constexpr DWORD kNotifyDisplayModal = 1;

static_assert(sizeof(NotifyRecord) == 824, "the notification library's record");
static_assert(offsetof(NotifyRecord, dwOwnerWindow) == 4);
static_assert(offsetof(NotifyRecord, szPageUrl) == 8);
static_assert(offsetof(NotifyRecord, dwDisplayMode) == 276);
static_assert(offsetof(NotifyRecord, szText) == 284);
static_assert(offsetof(NotifyRecord, dwStyle) == 804);

// The update platform's install directory ("InstallPath" of HKLM "SOFTWARE\KESTOR\VRT\Patchwell
// i"), with a backslash at its end when longer than one character; FALSE when missing.
BOOL GetUpdaterInstallPath(char szPath[MAX_PATH]);

// The message page's address for the language; FALSE (buffer emptied) without the update
// platform. Each piece is appended only as far as it fits in MAX_PATH bytes.
BOOL BuildMessagePageUrl(WORD wLangId, char szUrl[MAX_PATH]);

// Loads the notification library once more (counted); FALSE when the update platform, the
// library or one of its three exports is missing.
BOOL LoadNotifyLibrary();
// Undoes one load; the last one frees the library.
void UnloadNotifyLibrary();
// The loads in effect (0 when the library is not loaded).
LONG GetNotifyLibraryRefCount();

// Shows the record as a modal page: the library's answer, or -1 when nothing was shown.
int ShowNotifyModal(NotifyRecord* pRecord);
// Shows `lpszText` on the message page of the language: the library's answer, or -1.
int ShowMessagePage(HWND hOwner, LPCSTR lpszText, UINT uStyle, WORD wLangId);
// Shows a message to the user; whether it could be shown is not told.
void ShowMessage(HWND hOwner, LPCSTR lpszText, UINT uStyle, WORD wLangId);
