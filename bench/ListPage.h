/*
 * Builds the page once per process and hands every caller the same string: HTML around 100 table
 * rows, each with an MSL(...) script call whose title and uploader are already GBK bytes.
 */
#pragma once
// An ordinary song list page for the scan benchmarks: markup around 100 MSL
// entries with GBK titles.
#include <string>

#include "platform/rtl/CodePage.h"

inline const std::string& MslListPage()
{
    // The lambda runs only on the first call, so the three GBK conversions and the string building
    // are never repeated.
    static const std::string page = [] {
        std::string p =
            ConvertBytes("<html><head><meta charset=\"gb2312\"><title>本周热门</title></head><body>\n", "UTF-8", "GBK");
        const std::string title = ConvertBytes("夜的钢琴曲", "UTF-8", "GBK");
        const std::string user = ConvertBytes("清风", "UTF-8", "GBK");
        for (int i = 0; i < 100; ++i) {
            // Row i carries the title followed by the digit string of i, song id 1024+i and user
            // id 77+i; for i = 0 that is ids 1024 and 77.
            p += "<tr class=\"row\"><td class=\"no\">" + std::to_string(i + 1) + "</td><td>\n<script>MSL(\"" + title +
                 std::to_string(i) + "\", \"" + std::to_string(1024 + i) + "\", \"" + user + "\", \"" +
                 std::to_string(77 + i) + "\");</script></td><td><a href=\"/user/" + std::to_string(77 + i) +
                 "/\">more</a></td></tr>\n";
        }
        return p + "</body></html>\n";
    }();
    return page;
}
