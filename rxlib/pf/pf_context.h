#pragma once

#include <utility>

namespace tamor {

// Runs a platform "create" call that stores its new handle through an out-pointer and returns
// that handle (null when the call stored none). The block's own result (the platform code) is
// the block's business: capture it by reference.
template <class T, class F>
T* getPfContext(F&& block) {
    T* handle = nullptr;
    std::forward<F>(block)(&handle);
    return handle;
}

}  // namespace tamor
