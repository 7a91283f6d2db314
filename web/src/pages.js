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

// The pages of the main layout, in the order of the menu: the child path
// under "/", the page, and the menu label of the pages the menu lists (the
// update log and a single repository have none). The router's child routes
// and the side menu are both made from this list.
export const PAGES = [
  { path: '', component: Home, menu: '首页' },
  { path: 'deploy', component: Deploy, menu: '签到配置' },
  { path: 'custom', component: Custom, menu: '自定义签到' },
  { path: 'scripts', component: Scripts, menu: '自定义脚本' },
  { path: 'repos', component: Repos, menu: '本地仓库' },
  { path: 'crons', component: Crons, menu: '定时功能' },
  { path: 'push', component: Push, menu: '推送管理' },
  { path: 'runs', component: Runs, menu: '运行记录' },
  { path: 'device', component: Device, menu: '设备检查' },
  { path: 'updare', component: Updare },
  { path: 'repo/:id', component: Repo, props: true },
]

// The menu's page entries: label and target.
export const MENU = PAGES.filter((p) => p.menu).map((p) => ({ label: p.menu, to: '/' + p.path }))

// The layout's child routes.
export const childRoutes = () => PAGES.map(({ path, component, props }) => (props ? { path, component, props } : { path, component }))
