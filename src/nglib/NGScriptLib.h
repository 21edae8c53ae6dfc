#pragma once
// The script library: the global functions every script host state gets
// besides the standard libraries, and the XML/table converters behind
// "LoadXMLData", "LoadXMLDataStr", "LoadXMLFiles" and "SaveTable".
//
// XML to table: a table stands for an element; attributes and text
// elements become fields holding converted values (integer text, float
// text, "true"/"false" in any case, else the text); other child elements
// become nested tables, stored under their name and at the next array index
// (unkeyed), or under their first attribute's value, an integer when it is
// integer text (keyed, children of the root only; children without
// attributes are dropped). Table to XML: string-keyed fields only; numbers
// (truncated) and strings become attributes, tables child elements.

#include <cstdint>
#include <string>

#include "platform/lua/LuaState.h"
#include "platform/xml/XmlDom.h"

class TNGScript;

// Registration in the order a new state gets them: "_ALERT" and "WriteLog";
// the 18 plain functions; "dofile" and "LoadPack". Host closures take the
// host as their upvalue.
void RegisterScriptOutput(TNGScript& host);
void RegisterScriptLibrary(lua_State* L);
void RegisterScriptLoaders(TNGScript& host);

// The converters; call them from host code (a guarded function, or with a
// lua::HostScope). PushXMLTable pushes a new table made from the root's
// children (empty for a null root). WriteTableToNode raises Exception for a
// key that is no XML name or nesting deeper than 100 levels (a table that
// holds itself).
void PushXMLTable(lua_State* L, xml::Node root, bool keyed);
void WriteTableToNode(lua_State* L, int index, xml::Node node);

// The value of a text as the converters read it, pushed.
void PushTextValue(lua_State* L, const std::string& text);
// The capital pinyin initial of each GB2312 character; other bytes stay.
std::string PhoneticInitials(const std::string& text);
// x truncated toward zero, its low 32 bits (0 for NaN and infinities).
int32_t TruncInt32(double x);
// "RANDOM": a number in [0, n) from a seed (the milliseconds of the UTC day);
// 0 for n below 1.
int32_t RandomFromSeed(uint32_t seed, int32_t n);
