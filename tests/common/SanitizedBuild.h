#pragma once
// True in an AddressSanitizer or ThreadSanitizer build (scripts/sanitize.sh):
// it runs several times slower and its resident size is mostly the
// sanitizer's own, so bounds on wall time and memory do not hold there.
namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// How many times longer a wait for real-time work may take in such a
// build. Only upper bounds and settle times are scaled: what a test
// checks stays the same.
inline constexpr int kSlowdown = kSanitizedBuild ? 5 : 1;
template <class Duration>
constexpr Duration Scaled(Duration d)
{
    return d * kSlowdown;
}

}  // namespace test_support
