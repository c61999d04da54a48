// The board: the current list's tasks in three columns by due date.
import { dueState, formatDue } from '../lib/dates';
import type { AppModel } from '../lib/model';
import { visibleListTasks } from '../lib/tasks';
import type { TaskRecord } from '../lib/types';
import { useToday } from './context';
import { EmptyState } from './ListView';

/** Board columns: overdue or due today, due within a week, and the rest. */
export function boardColumn(task: TaskRecord, today: string): 'high' | 'medium' | 'other' {
  const state = dueState(task.due, today);
  if (state === 'overdue' || state === 'today') return 'high';
  if (state === 'soon') return 'medium';
  return 'other';
}

export function BoardView({ model }: { model: AppModel }) {
  const today = useToday();
  const tasks = visibleListTasks(model.state);
  const columns: Array<{ id: 'high' | 'medium' | 'other'; title: string }> = [
    { id: 'high', title: model.t('boardHigh') },
    { id: 'medium', title: model.t('boardMedium') },
    { id: 'other', title: model.t('boardOther') },
  ];
  return (
    <div class="merl-workspace merl-board-workspace">
      <div class="grid grid-cols-1 md:grid-cols-3 gap-md">
        {columns.map((column) => {
          const cards = tasks.filter((t) => boardColumn(t, today) === column.id);
          return (
            <section key={column.id} data-board-priority={column.id} class="rounded-xl min-w-0">
              <div class="flex items-center justify-between">
                <h2>{column.title}</h2>
                <span class="text-caption text-muted tabular-nums">{cards.length}</span>
              </div>
              <div class="space-y-xs mt-sm">
                {cards.length === 0 && <EmptyState compact title={model.t('boardEmpty')} text="" />}
                {cards.map((task) => (
                  <button
                    type="button"
                    key={task.id}
                    data-board-card
                    class={`w-full text-left rounded-md border p-sm block${task.id === model.state.selectedTaskId ? ' ring-2 ring-primary/10' : ''}`}
                    onClick={() => model.selectTask(task.id)}
                  >
                    <div class={`text-title-md break-words${task.completed ? ' line-through text-muted' : ''}`}>{task.title}</div>
                    {task.due && <div class="text-caption text-muted mt-xxs">{formatDue(task.due, today, model.lang)}</div>}
                  </button>
                ))}
              </div>
            </section>
          );
        })}
      </div>
    </div>
  );
}

