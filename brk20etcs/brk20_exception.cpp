// The exception's report.
#include "brk20etcs/brk20_exception.h"

#include "diagnostics/LogReport.h"

void CBrk20Exception::Report() const {
  LOG_ERROR("[BRK20 Error] %s(%d) : 0x%08x", m_lpszFile ? m_lpszFile : "", m_nLine,
            static_cast<unsigned>(m_dwError));
}
