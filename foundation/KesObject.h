// Root of the class library: run-time class names, kind queries, iteration positions.
#pragma once

#include <windows.h>

// Opaque iteration position of the containers; null when there is nothing more.
struct CKesPosition {};
typedef CKesPosition* POSITION;
#define BEFORE_START_POSITION ((POSITION)-1L)

// One per class: its name and the class it derives from (null for the root).
struct CKesRuntimeClass {
  LPCSTR m_lpszClassName;
  const CKesRuntimeClass* m_pBaseClass;

  // True when this class is pBaseClass or derives from it.
  BOOL IsDerivedFrom(const CKesRuntimeClass* pBaseClass) const;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// In the class body: the class's run-time class and its query.
#define DECLARE_DYNAMIC(class_name)                \
 public:                                           \
  static const CKesRuntimeClass class##class_name; \
  const CKesRuntimeClass* GetRuntimeClass() const override;

// In one source file: names the class and its base.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                     \
  const CKesRuntimeClass class_name::class##class_name = {#class_name,                     \
                                                          RUNTIME_CLASS(base_class_name)}; \
  const CKesRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

class CKesObject {
 public:
  static const CKesRuntimeClass classCKesObject;

  virtual ~CKesObject() = default;
  virtual const CKesRuntimeClass* GetRuntimeClass() const;

  // True when the object is of class pClass or of a class derived from it.
  BOOL IsKindOf(const CKesRuntimeClass* pClass) const;
  // The run-time class name, e.g. "CKesFile".
  LPCSTR GetClassName() const { return GetRuntimeClass()->m_lpszClassName; }

 protected:
  CKesObject() = default;
  CKesObject(const CKesObject&) = default;
  CKesObject& operator=(const CKesObject&) = default;
};

// Root of the library's exceptions. They are thrown as pointers and freed with Delete():
//   catch (CKesFileException* e) { ...; e->Delete(); }
class CKesException : public CKesObject {
  DECLARE_DYNAMIC(CKesException)

 public:
  explicit CKesException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}

  // Frees a thrown exception; an exception record owned by its caller stays.
  void Delete();
  // Writes a readable description; FALSE when there is none. The help context is 0.
  virtual BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError,
                               UINT* pnHelpContext = nullptr) const;

  BOOL m_bAutoDelete;
};
