-- Sends the targets of the file named by TARGETS in turn, one per request:
-- every impression a request of its own, as pages send them.
local targets = {}
for line in io.lines(os.getenv("TARGETS")) do targets[#targets + 1] = line end
local next_target = 0

function setup(thread)
  thread:set("offset", next_target)
  next_target = next_target + 1
end

function init()
  index = offset
  step = 2  -- wrk -t2: the threads take every other target
end

function request()
  index = index + step
  return wrk.format("GET", targets[(index % #targets) + 1])
end
