/*
 * Job is a type-erased, move-only callable. It keeps either the callable itself in storage_ or a
 * pointer to a heap copy. ops_ points to a static table of three functions matching that choice,
 * and a null ops_ means the job is empty. A move goes through the table to relocate the contents,
 * then clears the source's ops_ so only one Job ever destroys the callable.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tamor {

// A move-only void() callable. Callables up to kInlineSize bytes live inside the job, so posting
// the usual lambda (a few pointers, shared_ptrs, a packet record) allocates nothing.
class Job {
  public:
    static constexpr std::size_t kInlineSize = 128;

    Job() noexcept = default;

    template <class F, class D = std::decay_t<F>,
              class = std::enable_if_t<!std::is_same_v<D, Job> && std::is_invocable_v<D&>>>
    Job(F&& f) {  // NOLINT(google-explicit-constructor): jobs are written as lambdas
        // fitsInline also requires a nothrow move, because Ops::move and Job's move are noexcept.
        // A lambda that captures 200 bytes, or one whose move can throw, goes to the heap, where a
        // move copies only a pointer.
        if constexpr (fitsInline<D>()) {
            ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
            ops_ = &inlineOps<D>;
        } else {
            ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(f)));
            ops_ = &heapOps<D>;
        }
    }

    Job(Job&& other) noexcept : ops_(other.ops_) {
        if (ops_ != nullptr) {
            ops_->move(other.storage_, storage_);
            other.ops_ = nullptr;
        }
    }

    Job& operator=(Job&& other) noexcept {
        if (this != &other) {
            // The current callable is destroyed before the other's is moved in, so the two never
            // share storage_.
            reset();
            ops_ = other.ops_;
            if (ops_ != nullptr) {
                ops_->move(other.storage_, storage_);
                other.ops_ = nullptr;
            }
        }
        return *this;
    }

    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }

    void operator()() { ops_->invoke(storage_); }

    // Destroys the callable (and what it captured) now.
    void reset() noexcept {
        if (ops_ != nullptr) {
            ops_->destroy(storage_);
            ops_ = nullptr;
        }
    }

  private:
    struct Ops {
        void (*invoke)(void*);
        void (*move)(void* from, void* to) noexcept;
        void (*destroy)(void*) noexcept;
    };

    template <class D>
    static constexpr bool fitsInline() {
        return sizeof(D) <= kInlineSize && alignof(D) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<D>;
    }

    template <class D>
    static constexpr Ops inlineOps = {
        [](void* p) { (*static_cast<D*>(p))(); },
        [](void* from, void* to) noexcept {
            ::new (to) D(std::move(*static_cast<D*>(from)));
            // The source is destroyed right after the move, so its slot holds no live object once
            // the caller clears the source's ops_.
            static_cast<D*>(from)->~D();
        },
        [](void* p) noexcept { static_cast<D*>(p)->~D(); },
    };

    template <class D>
    static constexpr Ops heapOps = {
        [](void* p) { (**static_cast<D**>(p))(); },
        [](void* from, void* to) noexcept { ::new (to) D*(*static_cast<D**>(from)); },
        [](void* p) noexcept { delete *static_cast<D**>(p); },
    };

    // Aligned to max_align_t, which matches the alignment limit checked in fitsInline.
    alignas(std::max_align_t) unsigned char storage_[kInlineSize];
    const Ops* ops_ = nullptr;
};

}  // namespace tamor
