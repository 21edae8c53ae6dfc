#pragma once
// Why a request to the music site or the start of a song failed, in words
// for the play status line (process code page).

#include <cstdint>
#include <string>

class THttpCli;

// Site: the site could not be reached or answered badly (counts towards
// the player's failures in a row). NoSongs: a page without entries.
// CannotOpen: the engine could not open the song's address.
enum class TTuneFailureKind : uint8_t { None, Site, NoSongs, CannotOpen };

struct TTuneFailure {
    TTuneFailureKind Kind = TTuneFailureKind::None;
    std::string Text;
};

// The failure of a finished request of client (OnRequestDone with errCode),
// or None when it brought a page: status 200 and a body (bodyEmpty false).
TTuneFailure DescribeSiteFailure(const THttpCli& client, uint16_t errCode, bool bodyEmpty);
// The status line's text once the player has given up after failures in a
// row: what to check.
std::string GaveUpText(int failures);
TTuneFailure NoSongsFailure();
TTuneFailure CannotOpenFailure(const std::string& address);
