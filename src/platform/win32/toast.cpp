#include "platform/win32/toast.h"

namespace launcher::platform::win32 {

Status showSystemToast(std::string_view, std::string_view, std::string_view,
                       std::span<const ToastAction>) {
    return fail("toast notifications are not available");
}

}  // namespace launcher::platform::win32
