// Reads a request copied from a browser's developer tools in its fetch form,
//   fetch("https://host/path", { "headers": {...}, "body": null, "method": "GET" });
// without ever running it: the url must be a string literal and the options
// a JSON object. Throws an Error whose message is shown to the user.

function fail(text) {
  throw new Error(text)
}

function skipSpace(s, i) {
  while (i < s.length && /\s/.test(s[i])) i++
  return i
}

const ESCAPES = { n: '\n', r: '\r', t: '\t', b: '\b', f: '\f', v: '\v', 0: '\0' }

// A JavaScript string literal starting at s[i] (quote ' " or `, the last
// without ${}); returns [value, index after it].
function stringLiteral(s, i) {
  const q = s[i]
  if (q !== '"' && q !== "'" && q !== '`') fail('URL 必须是字符串')
  let out = ''
  for (let j = i + 1; j < s.length; j++) {
    const c = s[j]
    if (c === q) return [out, j + 1]
    if (q === '`' && c === '$' && s[j + 1] === '{') fail('URL 不能包含模板表达式')
    if ((c === '\n' || c === '\r') && q !== '`') break
    if (c !== '\\') {
      out += c
      continue
    }
    const e = s[++j]
    if (e === undefined) break
    if (e === 'u') {
      let hex
      if (s[j + 1] === '{') {
        const end = s.indexOf('}', j)
        hex = end < 0 ? '' : s.slice(j + 2, end)
        j = end
      } else {
        hex = s.slice(j + 1, j + 5)
        j += 4
      }
      const code = /^[0-9a-fA-F]{1,6}$/.test(hex) ? parseInt(hex, 16) : NaN
      if (!(code <= 0x10ffff)) fail('URL 含有错误的转义')
      out += String.fromCodePoint(code)
    } else if (e === 'x') {
      const hex = s.slice(j + 1, j + 3)
      if (!/^[0-9a-fA-F]{2}$/.test(hex)) fail('URL 含有错误的转义')
      out += String.fromCharCode(parseInt(hex, 16))
      j += 2
    } else if (e === '\r' || e === '\n') {
      if (e === '\r' && s[j + 1] === '\n') j++
    } else {
      out += ESCAPES[e] ?? e
    }
  }
  fail('URL 字符串没有结束')
}

// The end of the JSON object starting at s[i] (balanced braces and
// brackets, strings skipped).
function objectEnd(s, i) {
  let depth = 0
  for (let j = i; j < s.length; j++) {
    const c = s[j]
    if (c === '"') {
      for (j++; j < s.length && s[j] !== '"'; j++) if (s[j] === '\\') j++
      if (j >= s.length) break
    } else if (c === '{' || c === '[') {
      depth++
    } else if (c === '}' || c === ']') {
      depth--
      if (depth === 0) return j + 1
    }
  }
  fail('选项对象没有结束')
}

function asText(v) {
  if (v === null || v === undefined) return ''
  if (typeof v === 'object') return JSON.stringify(v)
  return String(v)
}

// Parses the pasted text into a custom request.
export function parseFetch(input, userAgent) {
  const s = String(input).trim()
  let i = 0
  if (s.startsWith('await')) i = skipSpace(s, 5)
  if (!s.startsWith('fetch', i)) fail('内容必须以 fetch( 开头')
  i = skipSpace(s, i + 5)
  if (s[i] !== '(') fail('内容必须以 fetch( 开头')
  i = skipSpace(s, i + 1)
  const [url, afterUrl] = stringLiteral(s, i)
  i = skipSpace(s, afterUrl)
  if (s[i] !== ',') fail('缺少 fetch 的选项对象')
  i = skipSpace(s, i + 1)
  if (s[i] !== '{') fail('fetch 的选项必须是 JSON 对象')
  const end = objectEnd(s, i)
  let options
  try {
    options = JSON.parse(s.slice(i, end))
  } catch (e) {
    fail('fetch 的选项不是正确的 JSON: ' + e.message)
  }
  i = skipSpace(s, end)
  if (s[i] === ',') i = skipSpace(s, i + 1)
  if (s[i] !== ')') fail('fetch 只能有两个参数')
  i = skipSpace(s, i + 1)
  if (s[i] === ';') i = skipSpace(s, i + 1)
  if (i !== s.length) fail('当前只支持单个导入')

  const header = []
  const hasHeaders = Object.prototype.hasOwnProperty.call(options, 'headers')
  if (hasHeaders) {
    const h = options.headers
    if (h !== null && (typeof h !== 'object' || Array.isArray(h))) fail('headers 必须是对象')
    for (const [key, value] of Object.entries(h || {})) header.push({ key, value: asText(value) })
    if (!header.some((r) => r.key === 'User-Agent' || r.key === 'user-agent')) {
      header.push({ key: 'user-agent', value: userAgent })
    }
  }
  return {
    id: 0,
    name: '',
    url: url.trim(),
    method: options.method === undefined || options.method === null ? 'GET' : asText(options.method),
    body: asText(options.body),
    header,
  }
}
