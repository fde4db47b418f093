-- Upload and download of files for the pages, under the operator's
-- session and its file grants: cgi-upload, cgi-download and cgi-backup (by
-- the name the server runs it under).
local http = require "luci.http"
local rpcc = require "luci.rpcc"
local fs = require "nixio.fs"
local util = require "luci.util"

local M = {}

-- ends the request with an error page (raised to handle(), which sends it)
local failed = {}
local function fail(code, msg)
	failed.code, failed.msg = code, msg
	error(failed, 0)
end

local function allowed(sid, scope, object, fn)
	if type(sid) ~= "string" or not sid:match("^%x+$") then return false end
	local fns = scope == "cgi-io" and { "read", "write" } or { fn }
	for _, f in ipairs(fns) do
		local st, r = rpcc.call(sid, "session", "access", { scope = scope, object = object, ["function"] = f })
		if st == 0 and type(r) == "table" and r.access == true then return true end
	end
	return false
end

local function clean(p)
	if type(p) ~= "string" or p:sub(1, 1) ~= "/" then return nil end
	for el in p:gmatch("[^/]+") do if el == "." or el == ".." then return nil end end
	return p
end

local function upload(sid)
	local path = clean(http.formvalue("filename"))
	if not path then fail(400, "Bad Request") end
	if not allowed(sid, "cgi-io", "upload", "write") or not allowed(sid, "file", path, "write") then fail(403, "Forbidden") end
	local up = http.context.request.files.filedata
	if not up then fail(400, "Bad Request") end
	if not fs.writefile(path, up.data) then fail(500, "Internal Server Error") end
	-- permission bits only: an upload never becomes set-user-id
	local mode = tonumber(http.formvalue("filemode") or "", 8)
	if mode then require("posix.sys.stat").chmod(path, mode % 512) end
	local _, out = util.execv({ "md5sum", path })
	http.write_json({ size = #up.data, checksum = (out or ""):match("^(%x+)") })
end

local function download(sid)
	local path = clean(http.formvalue("path"))
	if not path then fail(400, "Bad Request") end
	if not allowed(sid, "cgi-io", "download", "read") or not allowed(sid, "file", path, "read") then fail(403, "Forbidden") end
	local data = fs.readfile(path)
	if not data then fail(404, "Not Found") end
	local fname = (http.formvalue("filename") or fs.basename(path)):gsub('[^%w%._%-]', "_")
	http.header("Content-Disposition", 'attachment; filename="' .. fname .. '"')
	http.prepare_content(http.formvalue("mimetype") or "application/octet-stream")
	http.write(data)
end

local function backup(sid)
	if not allowed(sid, "cgi-io", "backup", "read") then fail(403, "Forbidden") end
	local code, out = util.execv({ "sysupgrade", "--create-backup", "-" })
	if code ~= 0 then fail(500, "Internal Server Error") end
	local host = util.trim(fs.readfile("/proc/sys/kernel/hostname") or "router"):gsub("[^%w%-_]", "_")
	http.header("Content-Disposition", 'attachment; filename="backup-' .. host .. '-' .. os.date("%Y-%m-%d") .. '.tar.gz"')
	http.prepare_content("application/x-targz")
	http.write(out)
end

local operations = { ["cgi-upload"] = upload, ["cgi-download"] = download, ["cgi-backup"] = backup }

local function transfer()
	if http.getenv("REQUEST_METHOD") ~= "POST" then fail(405, "Method Not Allowed") end
	local op = operations[(http.getenv("SCRIPT_NAME") or ""):match("([^/]+)$") or ""]
	if not op then fail(404, "Not Found") end
	op(http.formvalue("sessionid"))
end

-- One request of the web server (CGI environment, body, reply); the
-- operation is the name the server runs it under.
function M.handle(env, input, out)
	http.init(env, input, out)
	local ok, err = pcall(transfer)
	if not ok then
		if err ~= failed then error(err, 0) end
		http.status(failed.code, failed.msg)
		http.prepare_content("text/plain")
		http.write(failed.msg)
	end
	http.close()
end

return M
