// The DOM layer's factory for one plug-in instance: produces the page's window wrapper.
#pragma once

#include "npruntimesdk/TaDomInterfaces.h"

class CTaFactory {
 public:
  // Registers the calling (main) thread as the instance's and classifies the browser from its
  // user agent.
  explicit CTaFactory(NPP nppInstance);
  ~CTaFactory();

  // A new wrapper of the window that holds the plug-in, with one reference for the caller.
  TARESULT GetWindow(IDOMWindow** _retval);

 private:
  NPP m_nppInstance;
};
