#pragma once
// The small pictures of the song list window, drawn here rather than read
// from files: toolbar images (16 x 16: refresh, previous page, next page,
// previous song, next song) and the song tree's two images (a song, the
// song playing).

class TImageList;

void BuildToolbarImages(TImageList& images);
void BuildSongTreeImages(TImageList& images);
// The tray icon's picture (32 x 32): a note on a round badge.
void BuildTrayImages(TImageList& images);
