#include "platform/thread.h"

#include <windows.h>

#include <process.h>

#include <memory>

#include "platform/win32/wide.h"

namespace launcher::platform {

namespace {

unsigned __stdcall runTask(void* argument) {
    const std::unique_ptr<std::function<void()>> task(
        static_cast<std::function<void()>*>(argument));
    (*task)();
    return 0;
}

}  // namespace

// A thread of the C runtime, not a std::thread: a detached std::thread of this target's
// threading library now and then starts on a start block that is already gone when other
// threads start and end the process at the same moment (a page fault in the new thread's first
// instruction, about one process end in twenty under Wine). The C runtime's own thread start
// hands the task over directly.
Status startDetachedThread(std::function<void()> task) {
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, runTask, owned.get(), 0, nullptr);
    if (handle == 0) {
        return fail(win32::failureText("start thread", ::GetLastError()));
    }
    owned.release();
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    return {};
}

}  // namespace launcher::platform
