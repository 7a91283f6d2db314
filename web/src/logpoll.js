// Following the user's log: GET /api/user/logs returns the whole file as
// text. Once the window holds more than OVERLAP bytes only the new bytes are
// asked for, with a Range that starts OVERLAP bytes before the known end; the
// re-read overlap must equal what we hold, otherwise the file was emptied and
// rewritten (a new run) and the whole file is read again. So the text shown
// is always exactly what a whole-file read would show.

export const END_MARK = 'q===END===d'
export const END_ANY = '===END==='
export const OVERLAP = 64

// What the window shows for a log text, and whether polling stops.
export function present(text) {
  if (text.includes(END_MARK)) return { text: text.split(END_MARK).join('') + '\n任务已结束', done: true }
  if (text.includes(END_ANY)) return { text: text.split(END_ANY).join(''), done: true }
  return { text, done: false }
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

function rangeStart(header) {
  const m = /^bytes\s+(\d+)-(\d+)\/(\d+|\*)$/i.exec((header || '').trim())
  return m ? Number(m[1]) : -1
}

export class LogReader {
  constructor({ fetch: fetchFn, url = '/api/user/logs', overlap = OVERLAP, now = Date.now } = {}) {
    this.fetch = fetchFn || ((...a) => globalThis.fetch(...a))
    this.url = url
    this.overlap = overlap
    this.now = now
    this.bytes = new Uint8Array(0)
    this.decoded = ''
    this.decodedLength = -1
    this.fullReads = 0
    this.rangeReads = 0
  }

  address() {
    return this.url + '?t=' + Math.floor(this.now() / 1000) * 1000
  }

  async whole() {
    this.fullReads++
    const res = await this.fetch(this.address(), { credentials: 'same-origin', cache: 'no-store' })
    if (!res.ok) throw new Error(`HTTP ${res.status}`)
    this.bytes = new Uint8Array(await res.arrayBuffer())
  }

  // Reads the log and resolves to its whole text.
  async read() {
    const known = this.bytes.length
    if (known <= this.overlap) {
      await this.whole()
      return this.text()
    }
    const start = known - this.overlap
    this.rangeReads++
    const res = await this.fetch(this.address(), {
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { Range: `bytes=${start}-` },
    })
    if (res.status === 206) {
      const body = new Uint8Array(await res.arrayBuffer())
      if (rangeStart(res.headers.get('Content-Range')) === start && body.length >= this.overlap &&
          sameBytes(body.subarray(0, this.overlap), this.bytes.subarray(start))) {
        if (body.length > this.overlap) {
          const grown = new Uint8Array(known + body.length - this.overlap)
          grown.set(this.bytes)
          grown.set(body.subarray(this.overlap), known)
          this.bytes = grown
        }
        return this.text()
      }
    } else if (res.status === 200) {
      // The range was not honoured: the body is the whole file.
      this.bytes = new Uint8Array(await res.arrayBuffer())
      return this.text()
    } else if (res.status !== 416) {
      throw new Error(`HTTP ${res.status}`)
    }
    await this.whole()
    return this.text()
  }

  text() {
    if (this.decodedLength !== this.bytes.length || this.decodedBytes !== this.bytes) {
      this.decoded = new TextDecoder('utf-8').decode(this.bytes)
      this.decodedLength = this.bytes.length
      this.decodedBytes = this.bytes
    }
    return this.decoded
  }
}
