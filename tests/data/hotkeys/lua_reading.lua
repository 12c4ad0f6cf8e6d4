-- What Lua itself reads from key files and configuration.lua, for the tests to hold the
-- launcher's reading against. Each file is loaded as the game loads a file (a byte-order mark
-- passed over) into a table of its own, then printed after a line "==":
--   keys: "refused" when Lua cannot load the file, "fails" when it stops running, else every text field of every table as
--         scope:name=hex bytes (scope "grid" under a field named grid_keys...), and every other
--         text of a table (a list's) as #path/key=hex bytes, sorted;
--   grid: "refused" or "fails", or "on"/"off"/"twice" for the table whose setting is "gridkeys" (on:
--         its value == 1), then every other value as path=type:hex value, sorted.
-- lua5.4 lua_reading.lua keys|grid FILE...
local mode = arg[1]

local function hex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

-- The file's settings, or "refused" when Lua cannot load it, "fails" when it stops running.
local function load_file(path)
  local env = {}
  local chunk = loadfile(path, "t", env)
  if not chunk then return "refused" end
  if not pcall(chunk) then return "fails" end
  return env
end

local function keys(env)
  local lines, seen = {}, {}
  local function walk(t, scope, path)
    if seen[t] then return end
    seen[t] = true
    for k, v in pairs(t) do
      if type(v) == "table" then
        local grid = scope == "grid" or (type(k) == "string" and k:sub(1, 9) == "grid_keys")
        walk(v, grid and "grid" or "", path .. "/" .. tostring(k))
      elseif type(k) == "string" and type(v) == "string" then
        lines[#lines + 1] = scope .. ":" .. k .. "=" .. hex(v)
      elseif type(v) == "string" then
        lines[#lines + 1] = "#" .. path .. "/" .. tostring(k) .. "=" .. hex(v)
      end
    end
  end
  walk(env, "", "")
  return lines
end

local function grid(env)
  local holders, lines, seen = {}, {}, {}
  local function walk(t, path)
    if seen[t] then return end
    seen[t] = true
    local holder = rawget(t, "setting") == "gridkeys"
    if holder then holders[#holders + 1] = t end
    for k, v in pairs(t) do
      local here = path .. "/" .. tostring(k)
      if holder and (k == "setting" or k == "value") then
        -- the setting itself, printed as its state
      elseif type(v) == "table" then
        walk(v, here)
      else
        lines[#lines + 1] = here .. "=" .. (math.type(v) or type(v)) .. ":" .. hex(tostring(v))
      end
    end
  end
  walk(env, "")
  local state = #holders > 1 and "twice" or (#holders == 1 and holders[1].value == 1) and "on" or "off"
  return state, lines
end

for i = 2, #arg do
  print("==")
  local env = load_file(arg[i])
  if type(env) == "string" then
    print(env)
  elseif mode == "keys" then
    local lines = keys(env)
    table.sort(lines)
    for _, line in ipairs(lines) do print(line) end
  else
    local state, lines = grid(env)
    print(state)
    table.sort(lines)
    for _, line in ipairs(lines) do print(line) end
  end
end
