// The Win32 subset the plug-in uses, implemented by the POSIX platform layer.
#pragma once

#include "zerod/win_base.h"
#include "zerod/win_sync.h"
#include "zerod/win_system.h"
#include "zerod/win_text.h"
#include "zerod/win_crt.h"
#include "zerod/win_oleauto.h"
#include "zerod/win_file.h"
#include "zerod/win_module.h"
#include "zerod/win_registry.h"
#include "zerod/win_resource.h"
#include "zerod/win_version.h"
#include "zerod/win_window.h"
