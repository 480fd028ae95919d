// NPRuntime: identifiers, strings, variants and scripting objects shared by browser and plug-in.
#pragma once

#include <stdint.h>

#include "npapi.h"

typedef char NPUTF8;

// UTF-8 bytes and their count; not zero-terminated.
typedef struct _NPString {
  const NPUTF8* UTF8Characters;
  uint32_t UTF8Length;
} NPString;

typedef void* NPIdentifier;

struct NPObject;
struct NPClass;

typedef enum {
  NPVariantType_Void = 0,
  NPVariantType_Null = 1,
  NPVariantType_Bool = 2,
  NPVariantType_Int32 = 3,
  NPVariantType_Double = 4,
  NPVariantType_String = 5,
  NPVariantType_Object = 6
} NPVariantType;

// A type tag and an 8-byte value.
typedef struct _NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
} NPVariant;

#define NPVARIANT_IS_VOID(v) ((v).type == NPVariantType_Void)
#define NPVARIANT_IS_NULL(v) ((v).type == NPVariantType_Null)
#define NPVARIANT_IS_BOOLEAN(v) ((v).type == NPVariantType_Bool)
#define NPVARIANT_IS_INT32(v) ((v).type == NPVariantType_Int32)
#define NPVARIANT_IS_DOUBLE(v) ((v).type == NPVariantType_Double)
#define NPVARIANT_IS_STRING(v) ((v).type == NPVariantType_String)
#define NPVARIANT_IS_OBJECT(v) ((v).type == NPVariantType_Object)

#define NPVARIANT_TO_BOOLEAN(v) ((v).value.boolValue)
#define NPVARIANT_TO_INT32(v) ((v).value.intValue)
#define NPVARIANT_TO_DOUBLE(v) ((v).value.doubleValue)
#define NPVARIANT_TO_STRING(v) ((v).value.stringValue)
#define NPVARIANT_TO_OBJECT(v) ((v).value.objectValue)

#define VOID_TO_NPVARIANT(v)              \
  do {                                    \
    (v).type = NPVariantType_Void;        \
    (v).value.objectValue = (NPObject*)0; \
  } while (0)
#define NULL_TO_NPVARIANT(v)              \
  do {                                    \
    (v).type = NPVariantType_Null;        \
    (v).value.objectValue = (NPObject*)0; \
  } while (0)
#define BOOLEAN_TO_NPVARIANT(val, v)     \
  do {                                   \
    (v).type = NPVariantType_Bool;       \
    (v).value.boolValue = !!(val);       \
  } while (0)
#define INT32_TO_NPVARIANT(val, v)       \
  do {                                   \
    (v).type = NPVariantType_Int32;      \
    (v).value.intValue = (val);          \
  } while (0)
#define DOUBLE_TO_NPVARIANT(val, v)      \
  do {                                   \
    (v).type = NPVariantType_Double;     \
    (v).value.doubleValue = (val);       \
  } while (0)
#define STRINGN_TO_NPVARIANT(chars, len, v)                   \
  do {                                                        \
    (v).type = NPVariantType_String;                          \
    (v).value.stringValue.UTF8Characters = (chars);           \
    (v).value.stringValue.UTF8Length = (uint32_t)(len);       \
  } while (0)
#define STRINGZ_TO_NPVARIANT(chars, v) STRINGN_TO_NPVARIANT(chars, strlen(chars), v)
#define OBJECT_TO_NPVARIANT(obj, v)      \
  do {                                   \
    (v).type = NPVariantType_Object;     \
    (v).value.objectValue = (obj);       \
  } while (0)

#define NPVARIANT_VOID_INITIALIZER \
  {                                \
    NPVariantType_Void, { 0 }      \
  }

// Class callbacks of a scripting object.
typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, NPClass* aClass);
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args,
                                           uint32_t argCount, NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name,
                                         const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result);

// Class record versions: 1 up to removeProperty, 2 adds enumerate, 3 adds construct.
#define NP_CLASS_STRUCT_VERSION_ENUM 2
#define NP_CLASS_STRUCT_VERSION_CTOR 3
#define NP_CLASS_STRUCT_VERSION 3

struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
  NPEnumerationFunctionPtr enumerate;
  NPConstructFunctionPtr construct;
};

#define NP_CLASS_STRUCT_VERSION_HAS_ENUM(npclass) \
  ((npclass)->structVersion >= NP_CLASS_STRUCT_VERSION_ENUM)
#define NP_CLASS_STRUCT_VERSION_HAS_CTOR(npclass) \
  ((npclass)->structVersion >= NP_CLASS_STRUCT_VERSION_CTOR)

// The header every scripting object begins with; the browser keeps the count.
struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
};

#if defined(__cplusplus)
static_assert(sizeof(void*) != 4 || sizeof(NPString) == 8, "NPString layout");
static_assert(sizeof(void*) != 4 || sizeof(NPObject) == 8, "NPObject layout");
static_assert(sizeof(void*) != 4 || sizeof(NPClass) == 52, "NPClass layout");
#if defined(_WIN32)
static_assert(sizeof(void*) != 4 || sizeof(NPVariant) == 16, "NPVariant: tag and 8-byte value");
#endif
#endif
