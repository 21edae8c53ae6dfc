#pragma once
// TPerlRegEx: a regular expression object over PCRE2 (8-bit code units).
//
// Pattern and subject are byte strings in the process code page (GBK). The
// pattern is compiled without UTF mode, so a GBK character is two bytes to
// the matcher and ".*?" steps over them byte by byte; patterns written for
// the site's pages expect exactly that.
//
// Pages come from outside, so every match runs under a match limit: a page
// built to make a pattern backtrack without end gives "no match" (and one
// log line) instead of freezing the main thread.
//
// Offsets and lengths are in bytes, 0-based. Not thread-safe: one object per
// thread (the tune engine uses its objects on the main thread only).

#include "platform/rtl/Exception.h"
#include "platform/rtl/TypInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A pattern that does not compile; the message is PCRE2's, with the offset.
SONAVI_EXCEPTION(EPerlRegExError, Exception);

enum TPerlRegExOption : uint8_t {
    preCaseLess,    // letters match either case
    preMultiLine,   // ^ and $ also match at line breaks
    preSingleLine,  // a dot also matches line breaks
    preExtended,    // white space and # comments in the pattern are ignored
    preUnGreedy,    // quantifiers are lazy unless followed by ?
};
SONAVI_ENUM_NAMES(TPerlRegExOption, "preCaseLess", "preMultiLine", "preSingleLine", "preExtended", "preUnGreedy");
using TPerlRegExOptions = TSet<TPerlRegExOption>;

class TPerlRegEx {
public:
    static constexpr uint32_t DefaultMatchLimit = 1'000'000;

    TPerlRegEx();
    ~TPerlRegEx();
    TPerlRegEx(TPerlRegEx&&) noexcept;
    TPerlRegEx& operator=(TPerlRegEx&&) noexcept;
    TPerlRegEx(const TPerlRegEx&) = delete;
    TPerlRegEx& operator=(const TPerlRegEx&) = delete;

    // Changing the pattern or the options drops the compiled form; the next
    // Compile or Match compiles again (once per change).
    const std::string& RegEx() const { return FRegEx; }
    void SetRegEx(std::string pattern);
    TPerlRegExOptions Options() const { return FOptions; }
    void SetOptions(TPerlRegExOptions options);

    // Setting the subject forgets the last match.
    std::string_view Subject() const { return FLent ? FLentSubject : std::string_view(FSubject); }
    void SetSubject(std::string subject);
    // Matches the caller's bytes in place, without a copy: they must stay
    // alive and unchanged until the subject is set or lent again (lend an
    // empty view when done with them).
    void LendSubject(std::string_view subject);

    // Raises EPerlRegExError for a pattern PCRE2 rejects.
    void Compile();
    bool Compiled() const;

    // First match from the start of the subject. Compiles when needed
    // (EPerlRegExError).
    bool Match();
    // Next match after the previous one; false when there is none (or there
    // was no previous match). An empty match is never found twice at the
    // same place, so iterating always ends.
    bool MatchAgain();

    bool FoundMatch() const { return FFound; }
    // The whole match; "" without a match.
    std::string MatchedText() const { return Groups(0); }
    int MatchedOffset() const { return GroupOffsets(0); }
    int MatchedLength() const { return GroupLengths(0); }

    // Capturing groups of the compiled pattern (group 0, the whole match,
    // not counted); 0 before compiling.
    int GroupCount() const;
    // Text of group index of the last match: "" for a group that does not
    // exist or did not take part. Offsets are -1 then, lengths 0.
    std::string Groups(int index) const { return std::string(GroupView(index)); }
    // The same bytes in place in the subject, valid while the subject is.
    // Inline: scrapers read several groups of every match.
    std::string_view GroupView(int index) const
    {
        if (!FFound || index < 0 || static_cast<uint32_t>(index) > FCaptureCount)
            return {};
        const size_t start = FOvector[2 * index];
        const size_t end = FOvector[2 * index + 1];
        if (start == kUnset || end <= start)
            return {};
        return std::string_view(Subject().data() + start, end - start);
    }
    int GroupOffsets(int index) const;
    int GroupLengths(int index) const;
    // Number of the group called name; -1 when the pattern has no such group.
    int NamedGroup(std::string_view name) const;
    // Text of the group called name; "" when the pattern lacks it.
    std::string Groups(std::string_view name) const { return Groups(NamedGroup(name)); }

    // Most backtracking steps one match may take. 0 means PCRE2's own
    // default (10 000 000).
    uint32_t MatchLimit() const { return FMatchLimit; }
    void SetMatchLimit(uint32_t limit);
    // The last Match/MatchAgain gave up at the limit (and reported no match).
    bool MatchLimitExceeded() const { return FLimitHit; }

private:
    struct TPcre;
    bool Search(size_t start, uint32_t flags);
    void ClearMatch();
    size_t Start(int index) const;

    std::string FRegEx;
    TPerlRegExOptions FOptions;
    std::string FSubject;
    std::string_view FLentSubject;
    bool FLent = false;
    uint32_t FMatchLimit = DefaultMatchLimit;
    std::unique_ptr<TPcre> FPcre;  // compiled pattern, match data, contexts
    // Of FPcre, for the inline group reads: its match data's offsets (pairs
    // of start and end; kUnset for a group that did not take part).
    static constexpr size_t kUnset = ~size_t(0);
    const size_t* FOvector = nullptr;
    uint32_t FCaptureCount = 0;
    bool FFound = false;
    bool FLimitHit = false;
};
