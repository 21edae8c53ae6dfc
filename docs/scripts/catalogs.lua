-- Prints the sites, catalogs and song lists of an engine file:
--
--   sonavi-tool lua docs/scripts/catalogs.lua ~/.config/sonavi/Engines/songtaste.xml
--
-- One line per record, two spaces per level:
--   site<TAB>Title<TAB>Url, catalog<TAB>..., songlist<TAB>...
-- Texts are held in the program's code page (GBK); sonavi-tool prints UTF-8.

local file = arg and arg[1]
if not file then
  error("usage: sonavi-tool lua catalogs.lua ENGINE-FILE")
end
if not FileExists(file) then
  error("no engine file " .. file)
end

-- Unkeyed: every element is a table, stored under its name and at the next
-- array index of its parent. A list of catalogs or song lists is a wrapper
-- element (no attributes) whose array part holds the records.
local engine = LoadXMLData(file, false)

local function show(level, kind, record)
  WriteLog(string.rep("  ", level) .. kind .. "\t" .. tostring(record.Title) .. "\t" .. tostring(record.Url))
end

-- The records inside the wrapper elements among the children of parent.
local function records(parent)
  local found = {}
  for _, wrapper in ipairs(parent) do
    for _, record in ipairs(wrapper) do
      found[#found + 1] = record
    end
  end
  return found
end

for _, site in ipairs(engine) do
  show(0, "site", site)
  for _, catalog in ipairs(records(site)) do
    show(1, "catalog", catalog)
    for _, list in ipairs(records(catalog)) do
      show(2, "songlist", list)
    end
  end
end
