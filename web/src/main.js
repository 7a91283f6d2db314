import { createApp } from 'vue'
import { createRouter, createWebHashHistory } from 'vue-router'
import App from './App.vue'
import Layout from './pages/Layout.vue'
import Login from './pages/Login.vue'
import Home from './pages/Home.vue'
import Deploy from './pages/Deploy.vue'
import Custom from './pages/Custom.vue'
import Scripts from './pages/Scripts.vue'
import Updare from './pages/Updare.vue'
import Repos from './pages/Repos.vue'
import Repo from './pages/Repo.vue'
import Crons from './pages/Crons.vue'
import Push from './pages/Push.vue'
import Runs from './pages/Runs.vue'
import Device from './pages/Device.vue'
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
    children: [
      { path: '', component: Home },
      { path: 'deploy', component: Deploy },
      { path: 'custom', component: Custom },
      { path: 'scripts', component: Scripts },
      { path: 'updare', component: Updare },
      { path: 'repos', component: Repos },
      { path: 'repo/:id', component: Repo, props: true },
      { path: 'crons', component: Crons },
      { path: 'push', component: Push },
      { path: 'runs', component: Runs },
      { path: 'device', component: Device },
    ],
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
