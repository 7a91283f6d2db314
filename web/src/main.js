import { createApp } from 'vue'
import { createRouter, createWebHashHistory } from 'vue-router'
import App from './App.vue'
import Layout from './pages/Layout.vue'
import Login from './pages/Login.vue'
import { childRoutes } from './pages.js'
import { api, ok } from './api.js'
import { toast } from './toast.js'
import { session, loggedIn, closeLog, lookForRun } from './state.js'
import './style.css'

const routes = [
  {
    path: '/login',
    component: Login,
    beforeEnter: () => (loggedIn() ? '/' : true),
  },
  {
    path: '/',
    component: Layout,
    beforeEnter: () => (loggedIn() ? true : '/login'),
    children: childRoutes(),
  },
  { path: '/:rest(.*)*', redirect: '/' },
]

async function start() {
  try {
    const env = await api.userInfo()
    if (ok(env) && env.result) session.user = env.result
  } catch (e) {
    toast.error(e && e.message ? e.message : String(e))
  }
  const router = createRouter({ history: createWebHashHistory(), routes })
  // Leaving a page closes the log window that was opened on it.
  router.afterEach((to, from) => {
    if (to.fullPath !== from.fullPath) closeLog()
  })
  createApp(App).use(router).mount('#app')
  if (loggedIn()) lookForRun()
}

start()
