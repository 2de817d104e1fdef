-- Ardour, headless (ardour-lua with its Dummy backend, LV2_PATH at the build), makes a session
-- with a MIDI track whose instrument is the KV30 LV2 plug-in, checks the plug-in's name and a
-- parameter as Ardour sees them (ardour_render.lua renders it).
--   ardour7-lua ardour_check.lua SESSION-FOLDER
local folder = arg and arg[1] or "/tmp/kv30-ardour-check"
local function fail (message) print ("FAILED: " .. message) os.exit (1) end

AudioEngine:set_backend ("None (Dummy)", "", "")
local session = create_session (folder, "kv30", 48000)
if not session then fail ("no session in " .. folder) end
local info = ARDOUR.LuaAPI.new_plugin_info ("urn:korvel:kv30", ARDOUR.PluginType.LV2)
if info:isnil () then fail ("Ardour finds no urn:korvel:kv30 on LV2_PATH") end
-- The one MIDI output strict I/O gives the track before its instrument: the instrument then only
-- adds its audio outputs, no port is dropped and registered again (see ardour_region.lua).
local tracks = session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
  ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), true, info, nil, nil, 1, "KV30",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local checked = 0
for track in tracks:iter () do
  local insert = track:nth_plugin (0):to_insert ()
  if insert:isnil () then fail ("the track has no instrument") end
  local name = insert:plugin (0):name ()
  if name ~= "KV30" then fail ("the instrument is " .. name) end
  local volume = ARDOUR.LuaAPI.get_plugin_insert_param (insert, 0, false)
  if math.abs (volume - 0.5) > 1e-6 then fail ("Piano Volume reads " .. volume) end
  checked = checked + 1
end
if checked ~= 1 then fail ("expected one track, made " .. checked) end
print ("Ardour runs KV30 (LV2) in a MIDI track")
close_session ()
os.exit (0)
