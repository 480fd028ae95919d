/* The constants the resource scripts use, for llvm-windres without system headers. */
#define LANG_NEUTRAL 0x00
#define LANG_GERMAN 0x07
#define LANG_ENGLISH 0x09
#define LANG_JAPANESE 0x11
#define LANG_KOREAN 0x12
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_GERMAN 0x01
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_JAPANESE_JAPAN 0x01
#define SUBLANG_KOREAN 0x01
#define VS_VERSION_INFO 1
#define VS_FFI_FILEFLAGSMASK 0x3FL
#define VOS_NT_WINDOWS32 0x40004L
#define VFT_DLL 0x2L
#define VFT2_UNKNOWN 0x0L
#define VS_FF_PRERELEASE 0x2L
#define VS_FF_PRIVATEBUILD 0x8L
