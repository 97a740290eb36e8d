#pragma once

// Reads a string's two pointers through its fixed layout (text, then buffer), which is what
// hosts see of it; tests use it to tell shared buffers and capacities apart.

#include <cstring>

#include "xp/XpString.h"

template <class T>
struct XpStringLayout {
    T* text;
    _XpStringBuffer<T>* buffer;
};

template <class T>
XpStringLayout<T> LayoutOf(const XpStringT<T>& s) {
    static_assert(sizeof(XpStringLayout<T>) == sizeof(XpStringT<T>));
    XpStringLayout<T> layout;
    std::memcpy(static_cast<void*>(&layout), static_cast<const void*>(&s), sizeof layout);
    return layout;
}

template <class T>
const _XpStringBuffer<T>* BufferOf(const XpStringT<T>& s) {
    return LayoutOf(s).buffer;
}

template <class T>
const T* TextPointerOf(const XpStringT<T>& s) {
    return LayoutOf(s).text;
}
