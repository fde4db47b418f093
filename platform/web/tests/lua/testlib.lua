-- Tiny test helpers for the Lua tests: each file runs its cases and exits
-- non-zero when one of them failed.
local T = { failed = 0, run = 0 }

function T.eq(got, want, what)
	if got ~= want then
		error(string.format("%s: got %s, want %s", what or "value", tostring(got), tostring(want)), 2)
	end
end

function T.ok(cond, what)
	if not cond then error((what or "condition") .. " does not hold", 2) end
end

function T.has(text, part, what)
	if not tostring(text):find(part, 1, true) then
		error(string.format("%s: %q not found in %q", what or "text", part, tostring(text):sub(1, 600)), 2)
	end
end

function T.lacks(text, part, what)
	if tostring(text):find(part, 1, true) then
		error(string.format("%s: %q found in %q", what or "text", part, tostring(text):sub(1, 600)), 2)
	end
end

function T.case(name, fn)
	T.run = T.run + 1
	local ok, err = pcall(fn)
	if ok then print("ok - " .. name) else T.failed = T.failed + 1 print("not ok - " .. name .. ": " .. tostring(err)) end
end

function T.tmpdir()
	local p = io.popen("mktemp -d /tmp/web_lua.XXXXXX")
	local d = p:read("*l")
	p:close()
	return d
end

function T.write(path, data)
	os.execute("mkdir -p '" .. path:match("^(.*)/") .. "'")
	local f = assert(io.open(path, "w"))
	f:write(data)
	f:close()
end

function T.read(path)
	local f = io.open(path)
	if not f then return nil end
	local d = f:read("*a")
	f:close()
	return d
end

function T.done()
	print(string.format("%d/%d passed", T.run - T.failed, T.run))
	os.exit(T.failed == 0 and 0 or 1)
end

return T
