// Checks of a page as it stands in the browser, shared by the browser tests
// and the screenshot walk: axe-core's serious and critical findings, and
// elements that reach past the viewport's sides.
import fs from 'node:fs'
import { createRequire } from 'node:module'

const require = createRequire(import.meta.url)
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')

// The four ways the pages are looked at.
export const VARIANTS = [
  { width: 1280, height: 800, scheme: 'light', name: 'desktop-light' },
  { width: 1280, height: 800, scheme: 'dark', name: 'desktop-dark' },
  { width: 390, height: 844, scheme: 'light', name: 'phone-light' },
  { width: 390, height: 844, scheme: 'dark', name: 'phone-dark' },
]

export async function useVariant(page, v) {
  await page.setViewportSize({ width: v.width, height: v.height })
  await page.emulateMedia({ colorScheme: v.scheme, reducedMotion: 'reduce' })
}

// axe-core's serious and critical violations on the page, one text each
// (rule, impact, up to three elements with their first failure line).
export async function axeFindings(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE_SOURCE)
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] })
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ` + v.nodes.slice(0, 3).map((n) =>
        n.target.join(' ') + ' — ' + String(n.failureSummary || '').split('\n').slice(1, 2).join('').trim()).join(' | '))
  })
}

// Elements whose box reaches past the left or right side of the viewport
// (the closed phone menu, which waits off-screen, excepted), and how far
// the page itself scrolls sideways.
export async function overflowFindings(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth
    const out = []
    const sideways = document.documentElement.scrollWidth - width
    if (sideways > 0) out.push(`page scrolls sideways by ${sideways}px`)
    for (const el of document.body.querySelectorAll('*')) {
      if (el.closest('.drawer:not(.open)')) continue
      const r = el.getBoundingClientRect()
      if (!r.width || !r.height) continue
      if (r.right > width + 1 || r.left < -1) {
        const name = el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '')
        out.push(`${name} spans ${Math.round(r.left)}..${Math.round(r.right)} of ${width}`)
        if (out.length > 5) break
      }
    }
    return out
  })
}
