// Wraps PCRE2's 8-bit matcher: the setters store pattern, options and subject and drop whatever
// depends on them, Compile builds one TPcre bundle (compiled code, match data, a match context
// carrying the limit, an optional JIT stack and the group-name table) per change, and Match or
// MatchAgain run Search over the current subject. Search records success in FFound and an
// exhausted limit in FLimitHit, and the group readers then read the match data's offset vector.
// FOvector and FCaptureCount copy fields of FPcre for the inline GroupView, so every place that
// resets FPcre resets them too.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex/PerlRegEx.h"

#include "platform/log/Log.h"

#include <pcre2.h>

#include <vector>

// The inline GroupView in the header compares against its own kUnset, so that constant must equal
// what PCRE2 writes for a group that did not take part.
static_assert(PCRE2_UNSET == ~size_t(0), "TPerlRegEx::kUnset mirrors PCRE2_UNSET");
// FOvector is a const size_t* that is given PCRE2's PCRE2_SIZE* ovector, which only works when the
// two types have the same size.
static_assert(sizeof(PCRE2_SIZE) == sizeof(size_t));

namespace {

struct TCodeFree {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct TMatchDataFree {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct TMatchContextFree {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct TJitStackFree {
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

// pcre2_get_error_message returns a negative value for an unknown code or a message longer than
// the buffer, and the bare number is reported then.
std::string ErrorText(int code)
{
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
        return "PCRE2 error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

// No UTF flag is ever added, so the matcher treats the pattern bytes one at a time; for example
// {preCaseLess, preSingleLine} gives PCRE2_CASELESS | PCRE2_DOTALL.
uint32_t CompileFlags(TPerlRegExOptions options)
{
    uint32_t flags = 0;
    if (options.Contains(preCaseLess))
        flags |= PCRE2_CASELESS;
    if (options.Contains(preMultiLine))
        flags |= PCRE2_MULTILINE;
    if (options.Contains(preSingleLine))
        flags |= PCRE2_DOTALL;
    if (options.Contains(preExtended))
        flags |= PCRE2_EXTENDED;
    if (options.Contains(preUnGreedy))
        flags |= PCRE2_UNGREEDY;
    return flags;
}

// Enough for the lazy song-list patterns on pages of a few megabytes; the
// match limit, not the stack, is what bounds the time.
constexpr size_t kJitStackStart = 32 * 1024;
// The JIT stack grows from 32 KiB up to this size, and going past it yields
// PCRE2_ERROR_JIT_STACKLIMIT, which Search counts as hitting the limit.
constexpr size_t kJitStackMax = 1024 * 1024;

}  // namespace

// Ovector points into MatchData, so it is only valid while this bundle lives.
struct TPerlRegEx::TPcre {
    std::unique_ptr<pcre2_code, TCodeFree> Code;
    std::unique_ptr<pcre2_match_data, TMatchDataFree> MatchData;
    std::unique_ptr<pcre2_match_context, TMatchContextFree> Context;
    std::unique_ptr<pcre2_jit_stack, TJitStackFree> JitStack;
    uint32_t CaptureCount = 0;
    // Fixed for the life of the match data; read at every group.
    PCRE2_SIZE* Ovector = nullptr;
    bool Jit = false;
    // Read once from the pattern: scrapers ask for groups by name at every
    // match, and PCRE2's own lookup scans its table each time.
    std::vector<std::pair<std::string, int>> Names;
};

TPerlRegEx::TPerlRegEx() = default;
TPerlRegEx::~TPerlRegEx() = default;
TPerlRegEx::TPerlRegEx(TPerlRegEx&&) noexcept = default;
TPerlRegEx& TPerlRegEx::operator=(TPerlRegEx&&) noexcept = default;

// Resetting FPcre frees the match data that FOvector points into, so the mirror is cleared in the
// same step; an unchanged pattern that is already compiled keeps its last match.
void TPerlRegEx::SetRegEx(std::string pattern)
{
    if (pattern == FRegEx && FPcre)
        return;
    FRegEx = std::move(pattern);
    FPcre.reset();
    FOvector = nullptr;
    FCaptureCount = 0;
    ClearMatch();
}

void TPerlRegEx::SetOptions(TPerlRegExOptions options)
{
    if (options == FOptions)
        return;
    FOptions = options;
    FPcre.reset();
    FOvector = nullptr;
    FCaptureCount = 0;
    ClearMatch();
}

// The old offsets index the previous subject, and ClearMatch makes GroupView and MatchAgain see no
// match instead.
void TPerlRegEx::SetSubject(std::string subject)
{
    FSubject = std::move(subject);
    FLent = false;
    FLentSubject = {};
    ClearMatch();
}

void TPerlRegEx::LendSubject(std::string_view subject)
{
    FSubject.clear();
    FLentSubject = subject;
    FLent = true;
    ClearMatch();
}

// The limit is kept for the next Compile and, when a compiled form exists, also pushed into the
// live context; 0 becomes PCRE2's 10 000 000.
void TPerlRegEx::SetMatchLimit(uint32_t limit)
{
    FMatchLimit = limit;
    if (FPcre)
        pcre2_set_match_limit(FPcre->Context.get(), limit ? limit : 10'000'000);
}

bool TPerlRegEx::Compiled() const
{
    return FPcre != nullptr;
}

// Everything is built in a local bundle and moved into FPcre only at the end, so a compile error
// or failed allocation leaves FPcre null and the next call tries again. Each name-table entry
// starts with the group number as two big-endian bytes, followed by the zero-terminated name; the
// bytes 00 03 "year" give ("year", 3).
void TPerlRegEx::Compile()
{
    if (FPcre)
        return;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    auto pcre = std::make_unique<TPcre>();
    pcre->Code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(FRegEx.data()), FRegEx.size(), CompileFlags(FOptions),
                                   &error, &errorOffset, nullptr));
    if (!pcre->Code)
        throw EPerlRegExError("Regular expression error: " + ErrorText(error) + " at offset " +
                              std::to_string(errorOffset));
    // Match data created from the pattern holds CaptureCount + 1 offset pairs, so the group
    // readers accept indexes 0 through CaptureCount.
    pcre2_pattern_info(pcre->Code.get(), PCRE2_INFO_CAPTURECOUNT, &pcre->CaptureCount);
    uint32_t nameCount = 0, entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(pcre->Code.get(), PCRE2_INFO_NAMECOUNT, &nameCount);
    pcre2_pattern_info(pcre->Code.get(), PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(pcre->Code.get(), PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t i = 0; i < nameCount; ++i) {
        PCRE2_SPTR entry = table + static_cast<size_t>(i) * entrySize;
        pcre->Names.emplace_back(reinterpret_cast<const char*>(entry + 2), (entry[0] << 8) | entry[1]);
    }
    pcre->MatchData.reset(pcre2_match_data_create_from_pattern(pcre->Code.get(), nullptr));
    pcre->Context.reset(pcre2_match_context_create(nullptr));
    if (!pcre->MatchData || !pcre->Context)
        throw EPerlRegExError("Regular expression error: out of memory");
    pcre2_set_match_limit(pcre->Context.get(), FMatchLimit ? FMatchLimit : 10'000'000);
    // Without JIT (not built in, or no executable memory) the interpreter
    // runs the same pattern under the same limit, only slower.
    if (pcre2_jit_compile(pcre->Code.get(), PCRE2_JIT_COMPLETE) == 0) {
        // When the stack cannot be created, none is assigned and PCRE2's small default JIT stack
        // is used, but Jit stays true.
        pcre->JitStack.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
        if (pcre->JitStack)
            pcre2_jit_stack_assign(pcre->Context.get(), nullptr, pcre->JitStack.get());
        pcre->Jit = true;
    }
    pcre->Ovector = pcre2_get_ovector_pointer(pcre->MatchData.get());
    FPcre = std::move(pcre);
    FOvector = FPcre->Ovector;
    FCaptureCount = FPcre->CaptureCount;
}

void TPerlRegEx::ClearMatch()
{
    FFound = false;
    FLimitHit = false;
}

bool TPerlRegEx::Match()
{
    Compile();
    return Search(0, 0);
}

// Matching resumes at the end of the last match. With "a*" on "ba": first (0,0); then start 0 with
// NOTEMPTY_ATSTART gives (1,2); then start 2 gives the empty (2,2); then start 2 with
// NOTEMPTY_ATSTART fails, which ends the loop.
bool TPerlRegEx::MatchAgain()
{
    if (!FFound)
        return false;
    const PCRE2_SIZE* ovector = FPcre->Ovector;
    const size_t start = ovector[1];
    // After an empty match, look again at the same place for a non-empty
    // one; PCRE2 then moves on by itself.
    const uint32_t flags = ovector[0] == ovector[1] ? PCRE2_NOTEMPTY_ATSTART : 0;
    return Search(start, flags);
}

// A start equal to the length is still searched, so an empty match at the end of the subject can
// be found; only a start past the end is refused before PCRE2 sees it. Any other negative code
// also logs and gives false, but leaves FLimitHit unset.
bool TPerlRegEx::Search(size_t start, uint32_t flags)
{
    ClearMatch();
    const std::string_view subject = Subject();
    if (start > subject.size())
        return false;
    // The JIT's own entry skips the checks pcre2_match repeats per call;
    // the options it cannot take are never set here.
    const auto match = FPcre->Jit ? pcre2_jit_match : pcre2_match;
    const int rc = match(FPcre->Code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, flags,
                         FPcre->MatchData.get(), FPcre->Context.get());
    if (rc >= 0) {
        FFound = true;
        return true;
    }
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    // A hostile or huge page: give up on it as if nothing matched. The
    // search stops here, so one page logs this once.
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT)
        FLimitHit = true;
    // The log line keeps at most the first 80 bytes of the pattern.
    logging::Error("Regular expression gave up (" + ErrorText(rc) + ") at byte " + std::to_string(start) + " of " +
                   std::to_string(subject.size()) + "; treated as no match. Pattern: " + FRegEx.substr(0, 80));
    return false;
}

int TPerlRegEx::GroupCount() const
{
    return FPcre ? static_cast<int>(FPcre->CaptureCount) : 0;
}

// FFound is checked first because FPcre is dereferenced only after a successful Search; both an
// out-of-range index and an unset group give PCRE2_UNSET.
size_t TPerlRegEx::Start(int index) const
{
    if (!FFound || index < 0 || static_cast<uint32_t>(index) > FPcre->CaptureCount)
        return PCRE2_UNSET;
    return FPcre->Ovector[2 * index];
}

int TPerlRegEx::GroupOffsets(int index) const
{
    const size_t start = Start(index);
    return start == PCRE2_UNSET ? -1 : static_cast<int>(start);
}

// An empty group gives 0, the same length as a group that did not take part.
int TPerlRegEx::GroupLengths(int index) const
{
    const size_t start = Start(index);
    if (start == PCRE2_UNSET)
        return 0;
    const size_t end = FPcre->Ovector[2 * index + 1];
    return end > start ? static_cast<int>(end - start) : 0;
}

// The lookup compares the name exactly, with letter case, and the first table entry with that name
// wins; it returns -1 before compiling.
int TPerlRegEx::NamedGroup(std::string_view name) const
{
    if (!FPcre)
        return -1;
    for (const auto& [groupName, number] : FPcre->Names)
        if (groupName == name)
            return number;
    return -1;
}
