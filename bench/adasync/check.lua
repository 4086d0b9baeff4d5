-- wrk script: counts the answers that are not a 200 carrying the expected
-- text (the first script argument), summed over all threads.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  expected = args[1]
  wrong = 0
end

function response(status, headers, body)
  if status ~= 200 or not string.find(body, expected, 1, true) then
    -- The first wrong answer of each thread, to see what it was.
    if wrong == 0 then
      io.stderr:write(string.format("wrong answer (status %d): %s\n", status, string.sub(body, 1, 400)))
    end
    wrong = wrong + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("wrong")
  end
  io.write(string.format("wrong answers: %d\n", total))
end
