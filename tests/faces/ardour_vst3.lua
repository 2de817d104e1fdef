-- Ardour, headless (ardour-lua, Dummy backend, VST3_PATH at the build), plays one instrument of
-- the VST3 bundle and keeps what it rendered for the test to compare (ardour_vst3_test.cpp):
--   ardour7-lua ardour_vst3.lua NAME FOLDER        a new session in FOLDER/session: a MIDI track
--       with the instrument NAME ("KV30", "KV30 Refined"), a MIDI region with one known note, three
--       parameters set, the track bounced after the instrument (FOLDER/first-1.wav, -2.wav), the
--       session saved
--   ardour7-lua ardour_vst3.lua NAME FOLDER reopen the saved session opened again, its values
--       printed ("value INDEX VALUE"), bounced again (FOLDER/reopened-1.wav, -2.wav)
-- The region is made by ardour_region.lua.
local name = arg and arg[1] or "KV30"
local folder = arg and arg[2] or "/tmp/kv30-ardour-vst3"
local reopen = arg and arg[3] == "reopen"
local rate = 48000
-- The track's name, unlike the plug-in's (Ardour names the track's ports after it).
local track_name = "Piano"
local render_length = 2 * rate
-- Parameter index and value: Piano Volume, Piano EQ Treble, Reverb Level (none that moves with
-- time while the track idles before the bounce, as the tremolo's phase would).
local settings = {{0, 0.7}, {3, 0.8}, {11, 0.2}}

local function fail (message) print ("FAILED: " .. message) os.exit (1) end
dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "ardour_region.lua")

-- The track bounced from the start, taken right after the instrument.
local function bounce (session, track, stem)
  session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  sleep (0.5)
  local instrument = track:the_instrument ()
  local bounced = track:bounce_range (0, render_length, ARDOUR.InterThreadInfo (), instrument, true, "kv30-" .. stem)
  if bounced:isnil () then fail ("Ardour bounced nothing") end
  bounced = bounced:to_audioregion ()
  if bounced:n_channels () ~= 2 then fail ("the bounce has " .. bounced:n_channels () .. " channels") end
  for i = 0, 1 do
    local source = bounced:source (i):to_filesource ()
    if source:isnil () then fail ("channel " .. i .. " has no file") end
    if not os.execute ("cp '" .. source:path () .. "' '" .. folder .. "/" .. stem .. "-" .. (i + 1) .. ".wav'") then
      fail ("cannot copy " .. source:path ())
    end
  end
end

local function play ()
  AudioEngine:set_backend ("None (Dummy)", "", "")
  local session
  local track
  if reopen then
    session = load_session (folder .. "/session", "kv30")
    if not session then fail ("cannot open the session in " .. folder) end
    local route = session:route_by_name (track_name)
    if route:isnil () then fail ("the reopened session has no track " .. track_name) end
    track = route:to_track ():to_midi_track ()
  else
    session = create_session (folder .. "/session", "kv30", rate)
    if not session then fail ("no session in " .. folder) end
    local info = ARDOUR.LuaAPI.new_plugin_info (name, ARDOUR.PluginType.VST3)
    if info:isnil () then fail ("Ardour finds no VST3 plug-in " .. name .. " on VST3_PATH") end
    track = kv30_instrument_track (session, info, track_name)
  end
  if not track or track:the_instrument ():isnil () then fail ("the track has no instrument") end
  -- The one track the values and the sound belong to: another one (a track Ardour made only in
  -- part) would be the first the reopened session finds by name, holding its instrument's defaults.
  local tracks = 0
  for _ in session:get_tracks ():iter () do tracks = tracks + 1 end
  if tracks ~= 1 then fail ("the session holds " .. tracks .. " tracks") end
  local insert = track:the_instrument ():to_insert ()
  local plugin_name = insert:plugin (0):name ()
  if plugin_name ~= name then fail ("the instrument is " .. plugin_name) end
  if not reopen then
    kv30_one_note_region (session, track, render_length, fail)
    for _, s in ipairs (settings) do ARDOUR.LuaAPI.set_plugin_insert_param (insert, s[1], s[2]) end
  end
  for _, s in ipairs (settings) do
    print (string.format ("value %d %.6f", s[1], ARDOUR.LuaAPI.get_plugin_insert_param (insert, s[1], false)))
  end
  bounce (session, track, reopen and "reopened" or "first")
  if not reopen then session:save_state ("", false, false, false, false, false) end
  print ("Ardour played " .. name .. " through VST3")
end
local ok, message = xpcall (play, debug.traceback)
if not ok then fail (tostring (message)) end
collectgarbage ()
close_session ()
os.exit (0)
