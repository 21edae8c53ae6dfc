#pragma once
// The six registered messages of the play core. The kernel posts
// SongSeekChange, SongPlayComplete, AfterSongPlay and PlayFailed to the
// core's window; SongPlaying and RePlay are registered but never posted.

#include "platform/vcl/MessageWindow.h"

#include <cstdint>

struct TMdrPlayCoreMessages {
    uint32_t SongSeekChange = RegisterWindowMessage("PlayCore_SongSeekChange");
    uint32_t SongPlayComplete = RegisterWindowMessage("PlayCore_SongPlayComplete");
    uint32_t AfterSongPlay = RegisterWindowMessage("PlayCore_AfterSongPlay");
    uint32_t SongPlaying = RegisterWindowMessage("PlayCore_SongPlaying");
    uint32_t PlayFailed = RegisterWindowMessage("PlayCore_PlayFailed");
    uint32_t RePlay = RegisterWindowMessage("PlayCore_RePlay");
};
