/*
 * Keeps one queue of Java callback sets for each calling thread and later deletes their Java
 * references through the JNIEnv passed to releaseCallbacks. requireRelease and forget add sets to
 * the queue and take them out, and releaseCallbacks empties it in a single pass.
 */
#include "rxlib/jni/jni_callbacks_releaser.h"

#include <algorithm>

#include "rxlib/jni/callback_for_java.h"

namespace tamor {

namespace {

template <class Member>
void releaseMember(const std::shared_ptr<Member>& member, JNIEnv* env) {
    // Null members, and members that are not Java adapters, give a null cast and are skipped.
    if (auto* adapter = dynamic_cast<CallbackForJava*>(member.get())) {
        adapter->release(env);
    }
}

}  // namespace

JniCallbacksReleaser& JniCallbacksReleaser::get() {
    thread_local JniCallbacksReleaser releaser;
    return releaser;
}

void JniCallbacksReleaser::requireRelease(const std::shared_ptr<JniCallbackInfo>& info) {
    // Sets compare by pointer identity, so a set is queued at most once and its references cannot
    // be deleted twice through this queue.
    if (std::find(queue_.begin(), queue_.end(), info) == queue_.end()) {
        queue_.push_back(info);
    }
}

void JniCallbacksReleaser::forget(const std::shared_ptr<JniCallbackInfo>& info) {
    queue_.erase(std::remove(queue_.begin(), queue_.end(), info), queue_.end());
}

void JniCallbacksReleaser::releaseCallbacks(JNIEnv* env) {
    std::vector<std::shared_ptr<JniCallbackInfo>> taken;
    // Taking the whole queue first leaves queue_ empty before any release runs.
    taken.swap(queue_);
    for (const auto& info : taken) {
        releaseMember(info->videoCb, env);
        releaseMember(info->audioCb, env);
        releaseMember(info->metaCb, env);
        releaseMember(info->commonCb, env);
        releaseMember(info->videoDebugCb, env);
        releaseMember(info->audioDebugCb, env);
        releaseMember(info->metaDebugCb, env);
    }
}

}  // namespace tamor
