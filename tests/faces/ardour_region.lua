-- Shared by the Ardour scripts (loaded with dofile): an instrument track (below), and a MIDI
-- region on the track holding exactly one note, middle C at velocity 100 from beat 1 to beat 2 (0.5 s to 1 s at 120 bpm), the
-- region `length` samples long from the session's start. Returns the region.
--
-- Ardour's Lua has no MIDI import nor a way to make an empty MIDI source, so the region comes from
-- a short recording: a placeholder note sent through Ardour's virtual keyboard port into the armed
-- track. Its notes are then replaced through the region's model (a note diff
-- command), so the render does not depend on when the placeholder arrived.
function kv30_one_note_region (session, track, length, fail)
  -- Record the placeholder. Monitoring from disk keeps it out of the instrument, whose output must
  -- stay silent until the real note.
  local keyboard = session:engine ():get_port_by_name ("x-virtual-keyboard")
  if keyboard:isnil () or keyboard:connect (track:name () .. "/midi_in 1") ~= 0 then
    fail ("cannot connect Ardour's virtual keyboard to the track")
  end
  local function send (bytes)
    local parser = ARDOUR.RawMidiParser ()
    for _, byte in ipairs (bytes) do
      if parser:process_byte (byte) then
        keyboard:to_asyncmidiport ():write (parser:midi_buffer (), parser:buffer_size (), 0)
      end
    end
  end
  track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorDisk, PBD.GroupControlDisposition.NoGroup)
  track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
  session:maybe_enable_record (false)
  -- Fixed waits, not polling: the transport and the butler work in their own threads, and the
  -- objects they touch are not for reading meanwhile.
  session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  sleep (0.5)
  if not session:actively_recording () then fail ("Ardour does not record") end
  send ({0x90, 60, 100})
  sleep (0.1)
  send ({0x80, 60, 0})
  sleep (0.1)
  session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep (1)
  track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
  session:disable_record (false, false)

  local region
  for r in track:playlist ():region_list ():iter () do region = r:to_midiregion () end
  if not region or region:isnil () then fail ("the recording left no MIDI region") end

  -- The region's notes become exactly one: middle C, velocity 100, from beat 1 to beat 2.
  local model = region:model ()
  local edit = model:new_note_diff_command ("KV30 note")
  for n in ARDOUR.LuaAPI.note_list (model):iter () do edit:remove (n) end
  edit:add (ARDOUR.LuaAPI.new_noteptr (1, Temporal.Beats (1, 0), Temporal.Beats (1, 0), 60, 100))
  model:apply_command (session, edit)
  region:set_position (Temporal.timepos_t (0))
  region:set_length (Temporal.timecnt_t (length))
  return region
end

-- A MIDI track with the instrument `info` and its two audio outputs, named `name`. Nil when Ardour
-- refused the track or made it without them.
--
-- The track is asked for the one MIDI output that strict I/O gives a MIDI track before its
-- instrument is in, so that the instrument only adds ports. Asked for two audio outputs, Ardour
-- registers them, drops them again for that MIDI output and registers them anew for the
-- instrument; a dropped port stays registered until Ardour's process thread has let go of the port
-- list it was reading, so on a busy machine the new "audio_out 1" was now and then refused ("port
-- already exists"), and the refused track stayed in the session, its instrument never played.
function kv30_instrument_track (session, info, name)
  local ok, tracks = pcall (function ()
    return session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
      ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), true, info, nil, nil, 1, name,
      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  end)
  if not ok or not tracks then return nil end
  for t in tracks:iter () do
    if t:output ():n_ports ():n_audio () ~= 2 then return nil end
    return t:to_track ():to_midi_track ()
  end
  return nil
end
