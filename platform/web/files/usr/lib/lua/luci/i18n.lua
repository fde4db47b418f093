-- No catalogues are installed: every text is shown as written.
local M = {}
function M.translate(s) return s end
function M.translatef(fmt, ...) return string.format(fmt, ...) end
function M.dump() return {} end
M.context = { lang = "en", parent = "en" }
function M.setlanguage(lang) M.context.lang = lang or "en" return M.context.lang end
return M
