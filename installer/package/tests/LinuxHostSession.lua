-- One plug-in through a musician's session in ardour7-lua, headless on the
-- "None (Dummy)" backend: a MIDI track, the plug-in inserted on it, some
-- seconds processed, two parameters set, saved, the session closed and
-- opened again, the values compared, one edited after the reload, saved,
-- reloaded and compared again, the plug-in removed, the session closed.
-- Lines of this script begin with "@@ "; a failure is a line "@@ FAIL ...".
--   ardour7-lua LinuxHostSession.lua   (settings in the environment:
--   TALVO_SESSION_DIR, TALVO_PLUGIN_NAME, TALVO_PLUGIN_TYPE = LXVST|VST3,
--   TALVO_PROCESS_SECONDS)

local folder = os.getenv("TALVO_SESSION_DIR")
local pluginName = os.getenv("TALVO_PLUGIN_NAME")
local pluginType = ARDOUR.PluginType[os.getenv("TALVO_PLUGIN_TYPE")]
local seconds = tonumber(os.getenv("TALVO_PROCESS_SECONDS") or "2")
local sessionName = "talvo"
local trackName = "Synth"
-- Two parameters and the values they get: before the first save, and the
-- edit of the first after the reload.
local first, second = 0, 7
local firstValue, secondValue, editedValue = 0.75, 0.25, 0.5

local failures = 0
local function say(text) print("@@ " .. text) end
local function fail(text)
  failures = failures + 1
  say("FAIL " .. text)
end

local function plugin_of(route)
  local proc = route:nth_plugin(0)
  if proc:isnil() then return nil end
  return proc
end

local function value(proc, n)
  return ARDOUR.LuaAPI.get_processor_param(proc, n, true)
end

local function near(a, b) return math.abs(a - b) < 1e-4 end

local function process_for(s)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(math.floor(s * 1000000))
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(200000)
end

local function reopen()
  Session:save_state("", false, false, false, false, false)
  close_session()
  if not load_session(folder, sessionName) then
    fail("the session did not open again")
    return nil
  end
  local route = Session:route_by_name(trackName)
  if route:isnil() then
    fail("the track is gone after the reload")
    return nil
  end
  local proc = plugin_of(route)
  if not proc then fail("the plug-in is gone after the reload") end
  return route, proc
end

AudioEngine:set_backend("None (Dummy)", "", "")
if not create_session(folder, sessionName, 48000) then
  fail("no session")
  os.exit(1)
end

-- The MIDI track first, then the plug-in on it.
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, trackName,
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local route = tracks:front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, pluginName, pluginType, "")
if proc:isnil() then
  fail("the plug-in " .. pluginName .. " cannot be made")
  close_session()
  os.exit(1)
end
if route:add_processor_by_index(proc, 0, nil, true) ~= 0 then
  fail("the plug-in was not inserted")
end
say("inserted " .. proc:display_name())
process_for(seconds)

ARDOUR.LuaAPI.set_processor_param(proc, first, firstValue)
ARDOUR.LuaAPI.set_processor_param(proc, second, secondValue)
process_for(0.5)
local savedFirst, savedSecond = value(proc, first), value(proc, second)
say(string.format("set %.4f %.4f", savedFirst, savedSecond))
if not near(savedFirst, firstValue) or not near(savedSecond, secondValue) then
  -- The model keeps 7-bit values: read back within one step.
  if math.abs(savedFirst - firstValue) > 1 / 127 or math.abs(savedSecond - secondValue) > 1 / 127 then
    fail(string.format("set %.3f %.3f, read back %.4f %.4f", firstValue, secondValue, savedFirst, savedSecond))
  end
end

route, proc = reopen()
if proc then
  local a, b = value(proc, first), value(proc, second)
  say(string.format("reloaded %.4f %.4f", a, b))
  if not near(a, savedFirst) or not near(b, savedSecond) then
    fail(string.format("after the reload %.4f %.4f, saved %.4f %.4f", a, b, savedFirst, savedSecond))
  end
  process_for(0.5)

  -- An edit after the reload is what the next save holds.
  ARDOUR.LuaAPI.set_processor_param(proc, first, editedValue)
  process_for(0.5)
  local edited = value(proc, first)
  say(string.format("edited %.4f", edited))
  if math.abs(edited - editedValue) > 1 / 127 then
    fail(string.format("the edit to %.3f reads back %.4f", editedValue, edited))
  end
  route, proc = reopen()
  if proc then
    local a2, b2 = value(proc, first), value(proc, second)
    say(string.format("reloaded again %.4f %.4f", a2, b2))
    if not near(a2, edited) or not near(b2, savedSecond) then
      fail(string.format("after the edit and reload %.4f %.4f, expected %.4f %.4f", a2, b2, edited, savedSecond))
    end
    process_for(0.5)
    route:remove_processor(proc, nil, true)
    proc = nil
    if plugin_of(route) then fail("the plug-in was not removed") end
  end
end
route = nil
Session:save_state("", false, false, false, false, false)
close_session()
say(failures == 0 and "PASS" or ("failures: " .. failures))
