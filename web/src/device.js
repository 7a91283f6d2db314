// Rules of the device page that need no page: who sees the backup card and
// which checks offer their fix.

// The answer of login and user info names the level "levle".
export function isAdmin(user) {
  return Boolean(user) && Number(user.levle) === 9
}

// A fix is offered only for a check that failed and says what it will do.
export function offersFix(check) {
  return Boolean(check && check.fix && check.fixText) && check.level !== 'ok'
}
