-- Ardour, headless (ardour-lua, Dummy backend, LV2_PATH at the build), renders one instrument of
-- the LV2 bundle: a MIDI track with the instrument, a MIDI region holding one known note, the
-- track bounced through the instrument to audio files, and those files checked for the note.
--   ardour7-lua ardour_render.lua PLUGIN-URI
-- The session lives in a fresh temporary folder, removed at the end.
-- The region is made by ardour_region.lua.
local uri = arg and arg[1] or "urn:korvel:kv30"
local rate = 48000
local note_start = rate / 2 -- beat 1 at the session's default 120 bpm
local note_end = rate       -- a one-beat note
local render_length = 2 * rate

dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "ardour_region.lua")

local temp = io.popen ("mktemp -d"):read ("l")
local function clean () if temp and temp:match ("^/tmp/") then os.execute ("rm -rf '" .. temp .. "'") end end
local function fail (message) print ("FAILED: " .. message) clean () os.exit (1) end
if not temp then fail ("no temporary folder") end

-- Any Lua error ends the check the same way: reported, the temporary folder removed.
local function render ()
  AudioEngine:set_backend ("None (Dummy)", "", "")
  local session = create_session (temp .. "/session", "kv30", rate)
  if not session then fail ("no session in " .. temp) end
  local info = ARDOUR.LuaAPI.new_plugin_info (uri, ARDOUR.PluginType.LV2)
  if info:isnil () then fail ("Ardour finds no " .. uri .. " on LV2_PATH") end
  local track = kv30_instrument_track (session, info, "KV30")
  if not track or track:the_instrument ():isnil () then fail ("the track has no instrument") end
  local name = track:the_instrument ():to_insert ():plugin (0):name ()

  local region = kv30_one_note_region (session, track, render_length, fail)
  local model = region:model ()
  local notes = 0
  for n in ARDOUR.LuaAPI.note_list (model):iter () do notes = notes + 1 end
  if notes ~= 1 then fail ("the region holds " .. notes .. " notes") end

  -- Bounce from the start: the disk reader reads from the playhead.
  session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  sleep (0.5)
  local bounced = track:bounce_range (0, render_length, ARDOUR.InterThreadInfo (), track:main_outs (), false, "kv30-render")
  if bounced:isnil () then fail ("Ardour bounced nothing") end
  bounced = bounced:to_audioregion ()
  local files = {}
  for i = 0, bounced:n_channels () - 1 do
    local source = bounced:source (i):to_filesource ()
    if source:isnil () then fail ("channel " .. i .. " has no file") end
    files[#files + 1] = source:path ()
  end
  if #files ~= 2 then fail ("the bounce has " .. #files .. " channels") end

  -- The samples of a 32-bit float WAV file (Ardour's native bounce format).
  local function read_wav (path)
    local f = io.open (path, "rb")
    if not f then fail ("cannot open " .. path) end
    local data = f:read ("a")
    f:close ()
    if data:sub (1, 4) ~= "RIFF" or data:sub (9, 12) ~= "WAVE" then fail (path .. " is no WAV file") end
    local at, float = 13, false
    while at + 8 <= #data do
      local id, size = data:sub (at, at + 3), string.unpack ("<I4", data, at + 4)
      if id == "fmt " then
        local tag, _, _, _, _, bits = string.unpack ("<I2I2I4I4I2I2", data, at + 8)
        float = (tag == 3 or tag == 0xFFFE) and bits == 32
      elseif id == "data" then
        if not float then fail (path .. " does not hold 32-bit float samples") end
        local samples = {}
        for i = 0, size // 4 - 1 do samples[i + 1] = string.unpack ("<f", data, at + 8 + 4 * i) end
        return samples
      end
      at = at + 8 + size + size % 2
    end
    fail (path .. " has no samples")
  end

  local function peak (samples, from, to)
    local p = 0
    for i = from + 1, math.min (to, #samples) do p = math.max (p, math.abs (samples[i])) end
    return p
  end

  for channel, path in ipairs (files) do
    local samples = read_wav (path)
    if #samples ~= render_length then fail (path .. " holds " .. #samples .. " samples") end
    local onset
    for i = 1, #samples do
      if math.abs (samples[i]) > 1e-3 then onset = i - 1 break end
    end
    if not onset then fail ("channel " .. channel .. " stays below -60 dBFS: no note heard") end
    -- The note starts where the region puts it (within 10 ms: the hammer's rise), not before.
    if onset < note_start or onset > note_start + rate // 100 then
      fail (string.format ("channel %d starts at sample %d, the note at %d", channel, onset, note_start))
    end
    local before = peak (samples, 0, note_start)
    if before > 1e-4 then fail (string.format ("channel %d is not silent before the note (peak %g)", channel, before)) end
    local held = peak (samples, note_start, note_end)
    local after = peak (samples, render_length - rate // 4, render_length)
    if held < 0.01 then fail (string.format ("channel %d peaks at %g only while the note is held", channel, held)) end
    if not (after < held / 10) then
      fail (string.format ("channel %d does not die away after the note-off (%g while held, %g at the end)", channel, held, after))
    end
    local energy = 0
    for i = 1, #samples do energy = energy + samples[i] * samples[i] end
    print (string.format ("%s, channel %d: onset at sample %d, peak %.4f while held, %.5f at the end, energy %.4f",
      name, channel, onset, held, after, energy))
  end

  print ("Ardour renders " .. uri .. " from a MIDI region")
end
local ok, message = xpcall (render, debug.traceback)
if not ok then fail (tostring (message)) end
collectgarbage () -- the session's objects held by Lua go before the session
close_session ()
clean ()
os.exit (0)
