-- One plug-in through a musician's session in ardour7-lua, headless on the
-- "None (Dummy)" backend, one step per run of the host (each run opens the
-- session anew, as a musician does):
--   create: a MIDI track, the plug-in inserted on it, its fresh value read,
--     the first parameter edited right after the insertion, some seconds
--     processed, the second parameter edited while the plug-in is
--     deactivated (bypassed), activated, both read back; a user preset saved
--     and loaded into a second instance, which is removed again; the session
--     saved and closed;
--   edit: the session opened, the values compared with the saved ones, the
--     user preset loaded into a fresh instance (removed again), the first
--     parameter edited, saved and closed;
--   final: opened, compared with the edit, processed, the plug-in removed,
--     saved and closed.
-- The values travel between the steps in <session folder>/values and
-- <session folder>/preset. Lines of this script begin with "@@ "; a failure
-- is a line "@@ FAIL ...".
--   ardour7-lua LinuxHostSession.lua   (settings in the environment:
--   TALVO_SESSION_DIR, TALVO_STEP, TALVO_PLUGIN_NAME, TALVO_PLUGIN_TYPE =
--   LXVST|VST3, TALVO_FRESH_VALUE, TALVO_PROCESS_SECONDS, TALVO_PRESET_NAME)

local folder = os.getenv("TALVO_SESSION_DIR")
local pluginName = os.getenv("TALVO_PLUGIN_NAME")
local pluginType = ARDOUR.PluginType[os.getenv("TALVO_PLUGIN_TYPE")]
local seconds = tonumber(os.getenv("TALVO_PROCESS_SECONDS") or "2")
local step = os.getenv("TALVO_STEP")
-- The first parameter's value in the starting patch.
local freshValue = tonumber(os.getenv("TALVO_FRESH_VALUE"))
local presetName = os.getenv("TALVO_PRESET_NAME")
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

-- The model keeps 7-bit values: a value holds within half a step.
local function near(a, b) return math.abs(a - b) < 0.5 / 127 end

local function process_for(s)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(math.floor(s * 1000000))
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(200000)
end

-- Two values kept in a file of the session folder between the host's runs.
local function write_pair(name, a, b)
  local file = io.open(folder .. "/" .. name, "w")
  file:write(string.format("%.6f %.6f\n", a, b))
  file:close()
end
local function read_pair(name)
  local file = io.open(folder .. "/" .. name, "r")
  local a, b = file:read("n", "n")
  file:close()
  return a, b
end
local function write_values(a, b) write_pair("values", a, b) end
local function read_values() return read_pair("values") end

-- The user preset loaded into a new instance on the route, compared with
-- the values it was saved with, and the instance removed again.
local function preset_into_new_instance(route, index, a, b)
  local other = ARDOUR.LuaAPI.new_plugin(Session, pluginName, pluginType, "")
  if other:isnil() or route:add_processor_by_index(other, index, nil, true) ~= 0 then
    fail("no second instance for the preset")
    return
  end
  local plugin = other:to_insert():plugin(0)
  local record = plugin:preset_by_label(presetName)
  if not record or not record.valid then
    fail("the preset " .. presetName .. " is not found")
  elseif not plugin:load_preset(record) then
    fail("the preset " .. presetName .. " does not load")
  else
    local pa, pb = value(other, first), value(other, second)
    say(string.format("preset %.4f %.4f", pa, pb))
    if not near(pa, a) or not near(pb, b) then
      fail(string.format("the preset loads %.4f %.4f, it was saved with %.4f %.4f", pa, pb, a, b))
    end
  end
  record, plugin = nil, nil
  route:remove_processor(other, nil, true)
  other = nil
  collectgarbage()
end

-- Saves and closes; no route or processor of the session may be held then
-- (the host would crash on them).
local function finish()
  Session:save_state("", false, false, false, false, false)
  collectgarbage()
  close_session()
  say(failures == 0 and "PASS" or ("failures: " .. failures))
end

AudioEngine:set_backend("None (Dummy)", "", "")

if step == "create" then
  if not create_session(folder, sessionName, 48000) then
    fail("no session")
    return
  end
  -- The MIDI track first, then the plug-in on it.
  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, trackName,
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  local route = tracks:front()
  tracks = nil
  local proc = ARDOUR.LuaAPI.new_plugin(Session, pluginName, pluginType, "")
  if proc:isnil() then
    fail("the plug-in " .. pluginName .. " cannot be made")
  else
    if route:add_processor_by_index(proc, 0, nil, true) ~= 0 then
      fail("the plug-in was not inserted")
    end
    say("inserted " .. proc:display_name())
    -- A fresh instance reports its starting patch's value, not a default.
    local fresh = value(proc, first)
    say(string.format("fresh %.4f", fresh))
    if not near(fresh, freshValue) then
      fail(string.format("a fresh instance reports %.4f for its first parameter, its patch holds %.4f",
        fresh, freshValue))
    end
    -- An edit right after the insertion, and one while deactivated.
    ARDOUR.LuaAPI.set_processor_param(proc, first, firstValue)
    process_for(seconds)
    proc:deactivate()
    ARDOUR.LuaAPI.set_processor_param(proc, second, secondValue)
    proc:activate()
    process_for(0.5)
    local a, b = value(proc, first), value(proc, second)
    say(string.format("set %.4f %.4f", a, b))
    if not near(a, firstValue) or not near(b, secondValue) then
      fail(string.format("set %.3f %.3f, read back %.4f %.4f", firstValue, secondValue, a, b))
    end
    write_values(a, b)
    -- A user preset of these values, loaded into a second instance.
    local saved = proc:to_insert():plugin(0):save_preset(presetName)
    if not saved.valid then
      fail("the preset " .. presetName .. " was not saved")
    end
    saved = nil
    write_pair("preset", a, b)
    preset_into_new_instance(route, 1, a, b)
  end
  route, proc = nil, nil
  finish()
  return
end

if not load_session(folder, sessionName) then
  fail("the session did not open again")
  return
end
local route = Session:route_by_name(trackName)
local proc = nil
if route:isnil() then
  fail("the track is gone after the reload")
else
  proc = plugin_of(route)
  if not proc then fail("the plug-in is gone after the reload") end
end
if proc then
  local savedA, savedB = read_values()
  local a, b = value(proc, first), value(proc, second)
  say(string.format("%s: reloaded %.4f %.4f", step, a, b))
  if not near(a, savedA) or not near(b, savedB) then
    fail(string.format("after the reload %.4f %.4f, saved %.4f %.4f", a, b, savedA, savedB))
  end
  process_for(0.5)
  if step == "edit" then
    -- The user preset in a fresh instance of a later run of the host.
    preset_into_new_instance(route, 1, read_pair("preset"))
    -- An edit after the reload is what the next save holds.
    ARDOUR.LuaAPI.set_processor_param(proc, first, editedValue)
    process_for(0.5)
    local edited = value(proc, first)
    say(string.format("edited %.4f", edited))
    if not near(edited, editedValue) then
      fail(string.format("the edit to %.3f reads back %.4f", editedValue, edited))
    end
    write_values(edited, value(proc, second))
  else
    route:remove_processor(proc, nil, true)
    proc = nil
    collectgarbage()
    if plugin_of(route) then fail("the plug-in was not removed") end
  end
end
route, proc = nil, nil
finish()
